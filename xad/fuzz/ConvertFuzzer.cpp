// Feeds arbitrary bytes to the date, name and file-name conversions.

#include "XadEngine.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The first byte modulo 10 picks an entry, so the modulus must follow the length of this list.
const uint32_t kDateInputs[] = {XTAG_DATE_UNIX,  XTAG_DATE_1978,  XTAG_DATE_TICKS, XTAG_DATE_RECORD,
                                XTAG_DATE_FIELDS, XTAG_DATE_MSDOS, XTAG_DATE_1904,  XTAG_DATE_BCD,
                                XTAG_DATE_DAYS_1978, XTAG_DATE_ISO};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static xadLibraryBase* base = xadOpenLibrary(12);
    // One selector byte and a 16-byte block come first, so data[1] to data[3] can be read below
    // and the text after them may be empty.
    if (size < 17)
        return 0;
    uint8_t block[16];
    std::memcpy(block, data + 1, 16);
    uint32_t value;
    std::memcpy(&value, data + 1, 4);
    const uint32_t tag = kDateInputs[data[0] % 10];
    // Pointer kinds get the address of the 16-byte block, just large enough for an xadDateTime;
    // other kinds get its first four bytes as a number.
    const bool pointer = (tag & XTAG_KIND_MASK) == XTAG_KIND_POINTER;
    xadDateTime record{};
    uint32_t u32 = 0;
    uint8_t bytes[8] = {};
    const TagItem dates[] = {{tag, pointer ? uint64_t(reinterpret_cast<uintptr_t>(block)) : value},
                             {XTAG_GET_DATE_RECORD, uint64_t(reinterpret_cast<uintptr_t>(&record))},
                             {XTAG_GET_DATE_MSDOS, uint64_t(reinterpret_cast<uintptr_t>(&u32))},
                             {XTAG_GET_DATE_DAYS_1978, uint64_t(reinterpret_cast<uintptr_t>(&u32))},
                             {XTAG_GET_DATE_1904, uint64_t(reinterpret_cast<uintptr_t>(&u32))},
                             {XTAG_GET_DATE_BCD, uint64_t(reinterpret_cast<uintptr_t>(bytes))},
                             {XTAG_GET_DATE_ISO, uint64_t(reinterpret_cast<uintptr_t>(bytes))},
                             {XTAG_END, 0}};
    xadConvertDatesA(base, dates);

    const std::string text(reinterpret_cast<const char*>(data + 17), size - 17);
    // Bit 0x80 wins over 0x40. The same byte chose the date tag: 0xC0 means Mac Roman here and
    // entry 192 % 10 = 2 above.
    const uint32_t charset = data[0] & 0x80 ? XCHARSET_MAC_ROMAN : data[0] & 0x40 ? XCHARSET_UTF8 : XCHARSET_HOST;
    // The length byte holds at most 255, so a text of 300 bytes becomes 255 followed by its first
    // 255 bytes.
    std::string pascal(1, char(text.size() > 255 ? 255 : text.size()));
    pascal += text.substr(0, 255);
    char* name = xadConvertName(base, XCHARSET_UTF8, XTAG_CHARSET, charset, XTAG_PART_CSTRING, text.c_str(),
                                XTAG_PART_PSTRING, pascal.data(), XTAG_PART_LENGTH, data[1], XTAG_PART_CSTRING,
                                text.c_str(), XTAG_END);
    if (name) {
        char* again = xadConvertName(base, XCHARSET_HOST, XTAG_PART_NAME, name, XTAG_END);
        xadFreeObjectA(base, again, nullptr);
        xadFreeObjectA(base, name, nullptr);
    }
    char buffer[64];
    // A text without a NUL splits in half: "abcdef" gives the path "abc" and the name "def".
    const size_t cut = text.find('\0') == std::string::npos ? text.size() / 2 : text.find('\0');
    const std::string path = text.substr(0, cut);
    // The size passed runs from 0 to 63, so it stays below the real buffer and also tries sizes
    // too small for the result.
    xadGetFilename(base, data[2] % sizeof buffer, buffer, path.c_str(), text.c_str() + cut, XTAG_STRIP_PATH_DOTS,
                   data[3] & 1, XTAG_STRIP_NAME_SLASH, data[3] & 2, XTAG_END);
    return 0;
}
