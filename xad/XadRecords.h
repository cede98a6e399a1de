#pragma once
// The records the engine shares with its callers and clients.

#include "XadConstants.h"

#include <cstddef>
#include <cstdint>

// A tag item: the tag's kind (top four bits) says how to read the 64-bit data word.
#pragma pack(push, 4)
struct TagItem {
    uint32_t ti_Tag;
    uint64_t ti_Data;
};
#pragma pack(pop)
static_assert(sizeof(TagItem) == 12);

struct Hook;
using HookEntry = uint32_t (*)(Hook* hook, void* object, void* message);
struct Hook {
    HookEntry h_Entry;
    void* h_Data;
};

struct xadLibraryBase;
struct xadArchiveInfo;

struct xadClient {
    xadClient* next;
    uint16_t version;
    uint16_t masterVersion;
    uint16_t clientVersion;
    uint16_t clientRevision;
    uint64_t recogSize;
    uint32_t flags;
    uint32_t identifier;
    const char* name;
    int (*recogData)(uint64_t size, const uint8_t* buffer, xadLibraryBase* base);
    int32_t (*getInfo)(xadArchiveInfo* ai, xadLibraryBase* base);
    int32_t (*unArchive)(xadArchiveInfo* ai, xadLibraryBase* base);
    void (*free)(xadArchiveInfo* ai, xadLibraryBase* base);
};

struct xadDateTime {
    uint32_t micros;
    int32_t year;
    uint8_t month;
    uint8_t weekday;  // 1 Monday .. 7 Sunday
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
};
static_assert(sizeof(xadDateTime) == 16);

struct xadFileInfo {
    xadFileInfo* next;
    uint32_t entryNumber;
    const char* entryInfo;
    void* privateInfo;
    uint32_t flags;
    char* fileName;
    char* comment;
    uint32_t protection;
    uint64_t size;
    uint64_t groupPackedSize;
    uint64_t packedSize;
    char* linkName;
    xadDateTime modificationDate;
    xadDateTime creationDate;
    uint64_t dataPosition;
    xadFileInfo* forkPartner;
    uint16_t unixProtect;
    uint8_t dosProtect;
    void* special;
};

struct xadTextInfo {
    xadTextInfo* next;
    uint64_t size;
    char* text;
    uint32_t flags;
};

struct xadDiskInfo {
    xadDiskInfo* next;
    uint32_t entryNumber;
    uint32_t flags;
    uint32_t sectorSize;
    uint32_t totalSectors;
    uint32_t cylinderSectors;
    uint32_t lowCylinder;
    uint32_t highCylinder;
    xadTextInfo* textInfo;
    uint64_t dataPosition;
    void* privateInfo;
    uint8_t* byteArray;
    uint32_t byteArraySize;
};

struct xadImageInfo {
    uint32_t sectorSize;
    uint32_t firstSector;
    uint32_t sectorCount;
    uint32_t totalSectors;
};

struct xadSkipInfo {
    xadSkipInfo* next;
    uint64_t position;
    uint64_t size;
};

// One part of an XTAG_IN_PARTS input: its type is one of the input tags, its data that
// tag's value; a size of 0 asks the part itself.
struct xadPart {
    xadPart* next;
    uint32_t type;
    uint64_t size;
    uint64_t data;
};

struct xadProgressInfo {
    uint32_t mode;
    xadClient* client;
    xadDiskInfo* diskInfo;
    xadFileInfo* fileInfo;
    uint64_t currentSize;
    uint32_t lowCylinder;
    uint32_t highCylinder;
    uint32_t status;
    int32_t error;
    char* fileName;
    char* newName;  // an xadAllocVec block with XPR_RENAME; the engine frees it
};

struct xadHookRequest {
    uint32_t command;
    union {
        int64_t seekOffset;  // XHC_SEEK distance, XHC_FULL_SIZE answer
        xadImageInfo* imageInfo;  // XHC_IMAGE_INFO
    };
    void* buffer;
    uint64_t bufferSize;
    uint64_t position;
    void* privateData;
    const TagItem* tags;
};

struct xadArchiveInfo {
    // What callers may read.
    xadClient* client;
    void* clientPrivate;
    char* password;
    uint32_t flags;
    uint32_t lowCylinder;
    uint32_t highCylinder;
    uint64_t inputPosition;
    uint64_t inputSize;
    uint64_t outputPosition;
    uint64_t outputSize;
    xadFileInfo* fileInfo;
    xadDiskInfo* diskInfo;
    xadFileInfo* currentFile;
    xadDiskInfo* currentDisk;
    int32_t lastError;
    uint64_t* volumeStarts;
    xadSkipInfo* skipInfo;
    xadImageInfo* imageInfo;
    char* inputName;

    // The engine's own.
    xadHookRequest inRequest;
    xadHookRequest outRequest;
    Hook* inHook;
    Hook* outHook;
    Hook* progressHook;
    xadLibraryBase* base;
    int inFileHandle;
    const char* inFileName;
    const uint8_t* inMemory;
    uint64_t inGivenSize;
    const xadPart* inParts;
    const TagItem* inDiskArchive;
    const TagItem* inStream;
    int outFileHandle;
    const char* outFileName;
    uint8_t* outMemory;
    uint64_t outGivenSize;
    const TagItem* outStream;
    uint32_t lastEntryNumber;
    xadFileInfo* lastFile;
    xadDiskInfo* lastDisk;
    // File entries by entry number, made at the first extraction so that
    // extracting every entry stays linear; remade when entries were added.
    xadFileInfo** fileIndex;
    uint32_t fileIndexSize;
};

struct xadIO;
using xadIOGetFunction = uint8_t (*)(xadIO* io);
using xadIOPutFunction = uint8_t (*)(xadIO* io, uint8_t byte);
using xadIOFilter = void (*)(xadIO* io, uint64_t count);

struct xadIO {
    xadArchiveInfo* archiveInfo;
    xadLibraryBase* base;
    int32_t error;
    uint32_t flags;
    xadIOGetFunction getFunc;
    xadIOPutFunction putFunc;
    xadIOFilter inputFilter;
    uint64_t inSize;  // packed bytes the client may still read
    uint64_t inBufferSize;
    uint64_t inBufferPos;
    uint8_t* inBuffer;
    uint32_t bitBuffer;
    uint16_t bitCount;
    uint16_t crc16;
    uint32_t crc32;
    xadIOFilter outputFilter;
    uint64_t outSize;  // bytes the client may still write
    uint64_t outBufferSize;
    uint64_t outBufferPos;
    uint8_t* outBuffer;
};

struct xadLibraryBase {
    uint64_t largestRecogSize;
    const char* defaultName;
    Hook inHookFile;
    Hook inHookMemory;
    Hook inHookParts;
    Hook inHookDiskArchive;
    Hook inHookStream;
    Hook outHookFile;
    Hook outHookMemory;
    Hook outHookStream;
    uint32_t systemInfo[3];
    xadClient* clients;
    uint16_t crc16Table[256];
    uint32_t crc32Table[256];
    int32_t referenceCount;
};
