// Lists arbitrary bytes through the test container's client and extracts every entry,
// through memory and through parts, so the hooks, the access checks and xadIO see
// whatever sizes and positions the input makes up.

#include "TestClient.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace xadtest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    xadLibraryBase* base = testBase();
    auto* ai = static_cast<xadArchiveInfo*>(xadAllocObjectA(base, XOBJ_ARCHIVE_INFO, nullptr));
    const std::string bytes = "TCNT" + std::string(reinterpret_cast<const char*>(data), size);
    const size_t half = bytes.size() / 2;
    xadPart second{nullptr, XTAG_IN_MEMORY, bytes.size() - half, uint64_t(reinterpret_cast<uintptr_t>(bytes.data() + half))};
    xadPart first{&second, XTAG_IN_MEMORY, half, uint64_t(reinterpret_cast<uintptr_t>(bytes.data()))};
    const bool parts = size % 2 && half > 0;
    const int32_t err = parts ? xadGetInfo(base, ai, XTAG_IN_PARTS, &first, XTAG_FORCE_CLIENT, kContainerId, XTAG_END)
                              : xadGetInfo(base, ai, XTAG_IN_MEMORY, bytes.data(), XTAG_IN_SIZE,
                                           uint64_t(bytes.size()), XTAG_FORCE_CLIENT, kContainerId, XTAG_END);
    if (!err) {
        std::string out(4096, '\0');
        for (const xadFileInfo* fi = ai->fileInfo; fi; fi = fi->next) {
            const int32_t e = xadFileUnArc(base, ai, XTAG_ENTRY_NUMBER, fi->entryNumber, XTAG_OUT_MEMORY,
                                           out.data(), XTAG_OUT_SIZE, uint64_t(out.size()), XTAG_END);
            // An extraction that succeeds has written the whole entry, never less.
            if (!e && !(fi->flags & XFIF_SIZE_UNKNOWN) && ai->outputSize != fi->size)
                __builtin_trap();
        }
        for (const xadDiskInfo* di = ai->diskInfo; di; di = di->next)
            xadDiskUnArc(base, ai, XTAG_ENTRY_NUMBER, di->entryNumber, XTAG_OUT_MEMORY, out.data(), XTAG_OUT_SIZE,
                         uint64_t(out.size()), XTAG_END);
    }
    xadFreeInfo(base, ai);
    xadFreeObjectA(base, ai, nullptr);
    return 0;
}
