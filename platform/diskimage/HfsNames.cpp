/*
 * Converts big-endian UTF-16 catalog names into UTF-8, recomposing them through ICU where that can
 * matter. hfsNameToUtf8 first copies the units and replaces broken surrogates, then asks the
 * Composer only for names that are not plain, and last encodes the result with appendUtf8. When
 * ICU cannot be loaded the name is encoded as stored, so a missing library changes the spelling
 * but fails nothing.
 */
#include "HfsNames.h"

#include "Bytes.h"

#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/uvernum.h>

#include <dlfcn.h>
#include <vector>

namespace diskimage {

namespace {

// Two steps are needed: the outer macro expands its argument before the inner one quotes it. ICU's
// headers may rename functions by macro to versioned symbols, and dlsym has to be given that
// expanded name.
#define HALCYON_TEXT(x) #x
#define HALCYON_NAME(x) HALCYON_TEXT(x)

// ICU is loaded the first time a name needs it: most names do not, and
// the command is started several times for every image opened.
class Composer {
public:
    static const Composer& instance()
    {
        // Built once on first use; a failed load is remembered too and not tried again.
        static const Composer composer;
        return composer;
    }

    // NFC limited to the characters HFS+ decomposes: the general punctuation
    // to CJK symbols range and the compatibility ideographs stay as stored,
    // so a name goes back to the volume unchanged. False when ICU is missing.
    bool compose(const std::vector<UChar>& in, std::vector<UChar>& out) const
    {
        if (!m_filtered)
            return false;
        UErrorCode status = U_ZERO_ERROR;
        out.resize(in.size() + 16);
        int32_t length = m_normalize(m_filtered, in.data(), int32_t(in.size()), out.data(), int32_t(out.size()), &status);
        // ICU reports the length it needs on overflow, so a second call with exactly that room
        // suffices.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(std::size_t(length));
            status = U_ZERO_ERROR;
            length = m_normalize(m_filtered, in.data(), int32_t(in.size()), out.data(), int32_t(out.size()), &status);
        }
        if (U_FAILURE(status))
            return false;
        out.resize(std::size_t(length));
        return true;
    }

private:
    Composer()
    {
        // The handle is never closed, because m_normalize and m_filtered point into the library
        // for the rest of the process.
        void* icu = ::dlopen("libicuuc.so." HALCYON_NAME(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
        if (!icu)
            return;
        const auto nfcOf = reinterpret_cast<decltype(&unorm2_getNFCInstance)>(::dlsym(icu, HALCYON_NAME(unorm2_getNFCInstance)));
        const auto setOf = reinterpret_cast<decltype(&uset_openPattern)>(::dlsym(icu, HALCYON_NAME(uset_openPattern)));
        const auto freeze = reinterpret_cast<decltype(&uset_freeze)>(::dlsym(icu, HALCYON_NAME(uset_freeze)));
        const auto filter = reinterpret_cast<decltype(&unorm2_openFiltered)>(::dlsym(icu, HALCYON_NAME(unorm2_openFiltered)));
        m_normalize = reinterpret_cast<decltype(&unorm2_normalize)>(::dlsym(icu, HALCYON_NAME(unorm2_normalize)));
        if (!nfcOf || !setOf || !freeze || !filter || !m_normalize)
            return;
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* nfc = nfcOf(&status);
        static const UChar pattern[] = u"[^\\u2000-\\u2FFF\\uF900-\\uFAFF\\U0002F800-\\U0002FAFF]";
        // A length of -1 tells ICU that the pattern ends at its NUL.
        USet* set = setOf(pattern, -1, &status);
        if (U_FAILURE(status))
            return;
        // The filtered normalizer keeps using the set, so the set is frozen against change and not
        // freed.
        freeze(set);
        const UNormalizer2* filtered = filter(nfc, set, &status);
        if (U_SUCCESS(status))
            m_filtered = filtered;
    }

    const UNormalizer2* m_filtered = nullptr;
    decltype(&unorm2_normalize) m_normalize = nullptr;
};

void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
        return;
    }
    // U+00E9 takes this branch: 0xC0 | 3 gives C3, and the shared last line adds 0x80 | 0x29,
    // which is A9.
    if (c < 0x800) {
        out += char(0xC0 | c >> 6);
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
    }
    out += char(0x80 | (c & 0x3F));
}

}  // namespace

bool hfsNameToUtf8(const unsigned char* p, std::size_t units, std::string& out)
{
    std::vector<UChar> name(units);
    bool intact = true;
    // Below U+0300 nothing combines: such a name is precomposed already.
    bool plain = true;
    for (std::size_t i = 0; i < units; ++i) {
        UChar c = UChar(be16(p + 2 * i));
        const bool high = c >= 0xD800 && c < 0xDC00;
        const bool low = c >= 0xDC00 && c < 0xE000;
        if (high && i + 1 < units && be16(p + 2 * (i + 1)) >= 0xDC00 && be16(p + 2 * (i + 1)) < 0xE000) {
            name[i] = c;
            name[i + 1] = UChar(be16(p + 2 * (i + 1)));
            ++i;
            plain = false;
            continue;
        }
        // A surrogate without its partner has no UTF-8 form; the name goes on with U+FFFD and the
        // result reports the damage.
        if (high || low) {
            intact = false;
            c = 0xFFFD;
        }
        plain = plain && c < 0x300;
        name[i] = c;
    }
    std::vector<UChar> composed;
    const std::vector<UChar>& text = !plain && Composer::instance().compose(name, composed) ? composed : name;
    out.clear();
    // Three bytes a unit is the most needed: a surrogate pair takes four bytes for two units.
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        appendUtf8(out, c);
    }
    return intact;
}

}  // namespace diskimage
