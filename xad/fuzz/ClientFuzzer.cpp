// Lists arbitrary bytes through one built-in client (chosen by the first byte) and extracts
// every entry, so headers, lengths and every decoder see whatever the input makes up.

#include "XadEngine.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static xadLibraryBase* base = xadOpenLibrary(12);
    if (size < 2)
        return 0;
    static const uint32_t kClients[] = {5033, 5034, 5035, 5036, 5038};
    const uint32_t client = kClients[data[0] % 5];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    auto* ai = static_cast<xadArchiveInfo*>(xadAllocObjectA(base, XOBJ_ARCHIVE_INFO, nullptr));
    if (!xadGetInfo(base, ai, XTAG_IN_MEMORY, bytes.data(), XTAG_IN_SIZE, uint64_t(bytes.size()), XTAG_FORCE_CLIENT,
                    client, XTAG_END)) {
        std::string out(1 << 16, '\0');
        for (const xadFileInfo* fi = ai->fileInfo; fi; fi = fi->next) {
            const int32_t err = xadFileUnArc(base, ai, XTAG_ENTRY_NUMBER, fi->entryNumber, XTAG_OUT_MEMORY,
                                             out.data(), XTAG_OUT_SIZE, uint64_t(out.size()), XTAG_END);
            // An extraction that succeeds has written the whole entry, never less.
            if (!err && !(fi->flags & XFIF_SIZE_UNKNOWN) && ai->outputSize != fi->size)
                __builtin_trap();
        }
    }
    xadFreeInfo(base, ai);
    xadFreeObjectA(base, ai, nullptr);
    return 0;
}
