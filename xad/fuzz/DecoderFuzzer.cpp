// Runs one StuffIt decoder (chosen by the first byte) over arbitrary packed bytes.

#include "SitDecoders.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static xadLibraryBase* base = xadOpenLibrary(12);
    if (size < 3)
        return 0;
    const std::string packed(reinterpret_cast<const char*>(data + 3), size - 3);
    std::string out(1 << 17, '\0');
    auto* ai = static_cast<xadArchiveInfo*>(xadAllocObjectA(base, XOBJ_ARCHIVE_INFO, nullptr));
    // The tags carry the addresses of packed and out, so both strings must outlive the hook
    // access.
    xadGetHookAccess(base, ai, XTAG_IN_MEMORY, packed.data(), XTAG_IN_SIZE, uint64_t(packed.size()), XTAG_OUT_MEMORY,
                     out.data(), XTAG_OUT_SIZE, uint64_t(out.size()), XTAG_END);
    xadIO* io = xadIOAlloc(XIO_IN_BUFFER | XIO_OUT_BUFFER | XIO_NO_CRC32, ai, base);
    io->inSize = packed.size();
    // Two bytes give an even size: 0x01, 0x00 make 512. The largest, 65535 * 2 = 131070, still
    // fits the 131072 bytes of out.
    io->outSize = (uint64_t(data[1]) << 8 | data[2]) * 2;
    switch (data[0] % 5) {
    case 0: SIT_stored(io); break;
    case 1: SIT_rle(io); break;
    case 2: SIT_lzw(io); break;
    case 3: SIT_huffman(io); break;
    default: SIT_mw(io); break;
    }
    // Writes out what the decoder left in the output buffer, so it must come before io is freed.
    xadIOWriteBuf(io);
    xadFreeObjectA(base, io, nullptr);
    xadFreeHookAccess(base, ai, XTAG_END);
    xadFreeObjectA(base, ai, nullptr);
    return 0;
}
