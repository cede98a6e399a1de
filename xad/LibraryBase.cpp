// The process's one library base, its client registry and the error texts.

#include "XadInternal.h"

#include <new>

// Guards g_base and the reference counts. makeBase and xadFreeClients run while it is held, so
// nothing they call may lock it again: a std::mutex is not recursive.
std::mutex GlobalMutex;

namespace {

xadLibraryBase* g_base = nullptr;

// Indexed directly by error code, so the order must follow the XERR_ values and the last text
// belongs to XERR_BAD_ENCODING. A new code needs its text at the same index, and the bound in
// xadGetErrorText must move with it.
const char* const kErrorTexts[] = {
    "no error",
    "unknown error",
    "error reading input",
    "error writing output",
    "function call with bad parameters",
    "not enough memory",
    "input data is illegal or corrupted",
    "command is not supported",
    "missing required resource",
    "error on decrunching data",
    "filetype is unknown",
    "opening file failed",
    "file has been skipped",
    "user break",
    "file already exists",
    "missing or wrong password",
    "could not create directory",
    "wrong checksum",
    "verify failed",
    "wrong drive geometry",
    "unknown data format",
    "source contains no files",
    "unknown filesystem",
    "name of file exists as directory",
    "buffer too short",
    "text encoding defective",
};

// Recomputed from zero, because replacing a client can also lower the maximum.
void updateLargestRecogSize(xadLibraryBase* base)
{
    uint64_t largest = 0;
    for (const xadClient* c = base->clients; c; c = c->next)
        if (c->recogSize > largest)
            largest = c->recogSize;
    base->largestRecogSize = largest;
}

xadLibraryBase* makeBase()
{
    auto* base = new (std::nothrow) xadLibraryBase{};
    if (!base)
        return nullptr;
    base->defaultName = "unnamed.dat";
    base->inHookFile = {InHookFH, nullptr};
    base->inHookMemory = {InHookMem, nullptr};
    base->inHookParts = {InHookSplitted, nullptr};
    base->inHookDiskArchive = {InHookDiskArc, nullptr};
    base->inHookStream = {InHookStream, nullptr};
    base->outHookFile = {OutHookFH, nullptr};
    base->outHookMemory = {OutHookMem, nullptr};
    base->outHookStream = {OutHookStream, nullptr};
    xadAddClients(base, RealFirstClient, 0);
    MakeCRC16(base->crc16Table, XCRC16_DEFAULT);
    MakeCRC32(base->crc32Table, XCRC32_DEFAULT);
    return base;
}

}  // namespace

xadLibraryBase* xadOpenLibrary(int32_t version)
{
    if (version > XLIBRARY_VERSION)
        return nullptr;
    std::lock_guard lock(GlobalMutex);
    // A failed makeBase leaves g_base null, so the next open tries again.
    if (!g_base)
        g_base = makeBase();
    if (!g_base)
        return nullptr;
    ++g_base->referenceCount;
    return g_base;
}

void xadCloseLibrary(xadLibraryBase* base)
{
    if (!base)
        return;
    std::lock_guard lock(GlobalMutex);
    // The last close frees the client copies before the base, since freeing them still needs it.
    // Clearing g_base lets a later open build a new one.
    if (--base->referenceCount < 1) {
        xadFreeClients(base);
        if (base == g_base)
            g_base = nullptr;
        delete base;
    }
}

xadClient* xadGetClientInfo(xadLibraryBase* base) { return base ? base->clients : nullptr; }

uint32_t* xadGetSystemInfo(xadLibraryBase* base) { return base ? base->systemInfo : nullptr; }

// Stores copies, so the caller's records stay unchanged. Returns 1 if at least one client was
// added or replaced; a copy that can't be allocated is skipped and the rest still go in.
int xadAddClients(xadLibraryBase* base, const xadClient* first, uint32_t extraFlags)
{
    int added = 0;
    for (const xadClient* c = first; c; c = c->next) {
        if (c->masterVersion > XCLIENT_MASTER_VERSION)
            continue;
        xadClient* same = nullptr;
        xadClient** tail = &base->clients;
        for (xadClient* r = base->clients; r; r = r->next) {
            // Identifier 0 never matches, so such clients are always appended.
            if (c->identifier && r->identifier == c->identifier)
                same = r;
            // Ends at the last next field, or at base->clients when the list is empty, so
            // appending needs no special case.
            tail = &r->next;
        }
        if (same) {
            // A replacement keeps its place in the list, and with it its turn in recognition. The
            // assignment overwrites next with the caller's link, so the old one is saved and put
            // back.
            xadClient* keep = same->next;
            *same = *c;
            same->next = keep;
            same->flags |= extraFlags;
        } else {
            auto* copy = static_cast<xadClient*>(xadAllocVec(base, sizeof(xadClient), XMEMF_CLEAR));
            if (!copy)
                continue;
            *copy = *c;
            copy->next = nullptr;
            copy->flags |= extraFlags;
            *tail = copy;
        }
        ++added;
    }
    // Keeps the recognition read large enough for clients registered after the base was made.
    updateLargestRecogSize(base);
    return added > 0;
}

void xadFreeClients(xadLibraryBase* base)
{
    xadClient* c = base->clients;
    while (c) {
        xadClient* next = c->next;
        xadFreeObjectA(base, c, nullptr);
        c = next;
    }
    base->clients = nullptr;
    base->largestRecogSize = 0;
}

const char* xadGetErrorText(xadLibraryBase*, int32_t code)
{
    // Codes outside the table become XERR_UNKNOWN, so the result is never null.
    if (code < 0 || code > XERR_BAD_ENCODING)
        code = XERR_UNKNOWN;
    return kErrorTexts[code];
}
