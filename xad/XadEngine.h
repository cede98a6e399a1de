#pragma once
// The classic Mac archive engine: a read-only archive library with a C-style interface.
// Every function takes the library base first (but the tag functions and CallHookPkt),
// answers an error code, a pointer or nothing, and never throws, logs or shows anything.
//
// Each function ending in A has a twin without the A that takes tag, value, ..., XTAG_END
// in place of the list. In those twins a value is read by its tag's kind: sizes (kind 0x2)
// as uint64_t, pointers and chains (0x8, 0x9) as whole pointers, file descriptors as int,
// everything else as a 32-bit unsigned int. Pass sizes as uint64_t.

#include "XadConstants.h"
#include "XadRecords.h"

#include <mutex>

// Library base and client registry.
extern std::mutex GlobalMutex;
extern const xadClient* const RealFirstClient;

xadLibraryBase* xadOpenLibrary(int32_t version);
void xadCloseLibrary(xadLibraryBase* base);
xadClient* xadGetClientInfo(xadLibraryBase* base);
uint32_t* xadGetSystemInfo(xadLibraryBase* base);
int xadAddClients(xadLibraryBase* base, const xadClient* first, uint32_t extraFlags);
void xadFreeClients(xadLibraryBase* base);
const char* xadGetErrorText(xadLibraryBase* base, int32_t code);

// Engine blocks: each carries a hidden header (total size, type word) in front of it.
void* xadAllocVec(xadLibraryBase* base, uint64_t size, uint32_t flags);
void* xadAllocObjectA(xadLibraryBase* base, uint32_t type, const TagItem* tags);
void* xadAllocObject(xadLibraryBase* base, uint32_t type, ...);
void xadFreeObjectA(xadLibraryBase* base, void* object, const TagItem* tags);
void xadFreeObject(xadLibraryBase* base, void* object, ...);
void xadCopyMem(xadLibraryBase* base, const void* source, void* destination, uint64_t size);
uint32_t xadBlockSize(const void* block);  // total size, header included
uint32_t xadBlockType(const void* block);

// Tag lists.
const TagItem* NextTagItem(const TagItem** list);
const TagItem* FindTagItem(uint32_t tag, const TagItem* list);
uint32_t GetTagData(uint32_t tag, uint32_t defaultValue, const TagItem* list);

// Hooks and checksums.
uint32_t CallHookPkt(Hook* hook, void* object, void* message);
void MakeCRC16(uint16_t* table, uint32_t polynomial);
void MakeCRC32(uint32_t* table, uint32_t polynomial);
uint16_t xadCalcCRC16(xadLibraryBase* base, uint16_t polynomial, uint16_t start, uint64_t size, const uint8_t* buffer);
uint32_t xadCalcCRC32(xadLibraryBase* base, uint32_t polynomial, uint32_t start, uint64_t size, const uint8_t* buffer);
extern const uint16_t xadCRC_1021_crctable[256];

// Buffered client input and output.
xadIO* xadIOAlloc(uint32_t flags, xadArchiveInfo* ai, xadLibraryBase* base);
uint8_t xadIOGetFunc(xadIO* io);
uint8_t xadIOPutFunc(xadIO* io, uint8_t byte);
// As many xadIOPutFunc calls, one for each byte, in one pass over the buffer.
void xadIOPutBytes(xadIO* io, const uint8_t* bytes, uint64_t count);
int32_t xadIOWriteBuf(xadIO* io);
uint32_t xadIOGetBitsLow(xadIO* io, uint8_t bits);
uint32_t xadIOGetBitsHigh(xadIO* io, uint8_t bits);

// Recognition, listing, extraction.
xadClient* xadRecogFileA(xadLibraryBase* base, uint64_t size, const void* buffer, const TagItem* tags);
xadClient* xadRecogFile(xadLibraryBase* base, uint64_t size, const void* buffer, ...);
int32_t xadGetInfoA(xadLibraryBase* base, xadArchiveInfo* ai, const TagItem* tags);
int32_t xadGetInfo(xadLibraryBase* base, xadArchiveInfo* ai, ...);
int32_t xadGetDiskInfoA(xadLibraryBase* base, xadArchiveInfo* ai, const TagItem* tags);
int32_t xadGetDiskInfo(xadLibraryBase* base, xadArchiveInfo* ai, ...);
int32_t xadFileUnArcA(xadLibraryBase* base, xadArchiveInfo* ai, const TagItem* tags);
int32_t xadFileUnArc(xadLibraryBase* base, xadArchiveInfo* ai, ...);
int32_t xadDiskUnArcA(xadLibraryBase* base, xadArchiveInfo* ai, const TagItem* tags);
int32_t xadDiskUnArc(xadLibraryBase* base, xadArchiveInfo* ai, ...);
void xadFreeInfo(xadLibraryBase* base, xadArchiveInfo* ai);
// What a caller that has read listed entries wants done with each of them.
inline constexpr int XFILE_FREE = 0;
inline constexpr int XFILE_KEEP = 1;  // until xadFreeInfo
inline constexpr int XFILE_KEEP_FOR_NOW = 2;  // asked again by a later call
// Frees, of the listed file entries after `*after` (from the first where it is
// null) up to, not including, `stop`, those `verdict` gives XFILE_FREE; the
// rest stay in order. `*after` moves to the last entry up to which every entry
// is freed or kept for good: the next call starts there. Lets a caller that
// reads the entries as they come hold only a few. false, freeing nothing,
// where the client keeps its entries itself.
bool xadFreeFiles(xadLibraryBase* base, xadArchiveInfo* ai, xadFileInfo** after, const xadFileInfo* stop,
                  int (*verdict)(const xadFileInfo* fi, void* data), void* data);

// Services for clients.
int32_t xadAddFileEntryA(xadLibraryBase* base, xadFileInfo* entry, xadArchiveInfo* ai, const TagItem* tags);
int32_t xadAddFileEntry(xadLibraryBase* base, xadFileInfo* entry, xadArchiveInfo* ai, ...);
int32_t xadAddDiskEntryA(xadLibraryBase* base, xadDiskInfo* entry, xadArchiveInfo* ai, const TagItem* tags);
int32_t xadAddDiskEntry(xadLibraryBase* base, xadDiskInfo* entry, xadArchiveInfo* ai, ...);
uint32_t callprogress(xadArchiveInfo* ai, uint32_t value, uint32_t mode, xadLibraryBase* base);
uint32_t callprogressFN(xadArchiveInfo* ai, uint32_t status, uint32_t mode, char** name, xadLibraryBase* base);

// Hook access.
int32_t xadGetHookAccessA(xadLibraryBase* base, xadArchiveInfo* ai, const TagItem* tags);
int32_t xadGetHookAccess(xadLibraryBase* base, xadArchiveInfo* ai, ...);
void xadFreeHookAccessA(xadLibraryBase* base, xadArchiveInfo* ai, const TagItem* tags);
void xadFreeHookAccess(xadLibraryBase* base, xadArchiveInfo* ai, ...);
int32_t xadHookTagAccessA(xadLibraryBase* base, uint32_t command, uint64_t size, void* buffer, xadArchiveInfo* ai,
                          const TagItem* tags);
int32_t xadHookTagAccess(xadLibraryBase* base, uint32_t command, uint64_t size, void* buffer, xadArchiveInfo* ai, ...);
int32_t xadHookAccess(xadLibraryBase* base, uint32_t command, uint64_t size, void* buffer, xadArchiveInfo* ai);

// The built-in hooks: (hook, archive info, request) answering an error code.
uint32_t InHookFH(Hook* hook, void* ai, void* request);
uint32_t InHookMem(Hook* hook, void* ai, void* request);
uint32_t InHookSplitted(Hook* hook, void* ai, void* request);
uint32_t InHookDiskArc(Hook* hook, void* ai, void* request);
uint32_t InHookStream(Hook* hook, void* ai, void* request);
uint32_t OutHookFH(Hook* hook, void* ai, void* request);
uint32_t OutHookMem(Hook* hook, void* ai, void* request);
uint32_t OutHookStream(Hook* hook, void* ai, void* request);

// Conversions.
int32_t xadConvertDatesA(xadLibraryBase* base, const TagItem* tags);
int32_t xadConvertDates(xadLibraryBase* base, ...);
int32_t xadConvertProtectionA(xadLibraryBase* base, const TagItem* tags);
int32_t xadConvertProtection(xadLibraryBase* base, ...);
int32_t xadGetFilenameA(xadLibraryBase* base, uint32_t bufferSize, char* buffer, const char* path, const char* name,
                        const TagItem* tags);
int32_t xadGetFilename(xadLibraryBase* base, uint32_t bufferSize, char* buffer, const char* path, const char* name, ...);
char* xadConvertNameA(xadLibraryBase* base, uint32_t charset, const TagItem* tags);
char* xadConvertName(xadLibraryBase* base, uint32_t charset, ...);
char* xadGetDefaultNameA(xadLibraryBase* base, const TagItem* tags);
char* xadGetDefaultName(xadLibraryBase* base, ...);

// Reading a name string's trailer: its character set, 8-bit byte count (with the NUL),
// and 16-bit unit count (with the final 0; 0 when it holds no units).
struct xadNameTrailer {
    uint16_t charset;
    uint16_t byteCount;
    uint16_t unitCount;
    const uint16_t* units;
};
xadNameTrailer xadNameStringTrailer(const char* name);
