#pragma once
// The clients built into the library and the routines they share for Mac names and
// Finder information.

#include "XadEngine.h"

extern xadClient SIT_Client;
extern xadClient SIT5_Client;
extern xadClient SIT5EXE_Client;
extern xadClient MacBinary_Client;
extern xadClient PackIt_Client;

int SIT_RecogData(uint64_t size, const uint8_t* buffer, xadLibraryBase* base);
int32_t SIT_GetInfo(xadArchiveInfo* ai, xadLibraryBase* base);
int32_t SIT_UnArchive(xadArchiveInfo* ai, xadLibraryBase* base);

int SIT5_RecogData(uint64_t size, const uint8_t* buffer, xadLibraryBase* base);
int SIT5EXE_RecogData(uint64_t size, const uint8_t* buffer, xadLibraryBase* base);
int32_t SIT5_GetInfo(xadArchiveInfo* ai, xadLibraryBase* base);
int32_t SIT5EXE_GetInfo(xadArchiveInfo* ai, xadLibraryBase* base);

// What SIT_UnArchive needs of a fork: every client that uses it keeps this private block.
struct SITForkPrivate {
    uint16_t crc;
    uint8_t method;
};
extern const char* const SITmethodNames[16];

int MacBinary_RecogData(uint64_t size, const uint8_t* buffer, xadLibraryBase* base);
int32_t MacBinary_GetInfo(xadArchiveInfo* ai, xadLibraryBase* base);
int32_t MacBinary_UnArchive(xadArchiveInfo* ai, xadLibraryBase* base);

int PackIt_RecogData(uint64_t size, const uint8_t* buffer, xadLibraryBase* base);
int32_t PackIt_GetInfo(xadArchiveInfo* ai, xadLibraryBase* base);
int32_t PackIt_UnArchive(xadArchiveInfo* ai, xadLibraryBase* base);

// The entry's full path: the parent folder's path, '/', the Mac Roman name as UTF-8, and
// ".rsrc" for a resource-fork entry. A '/' in the name becomes ':', a NUL '_', and names
// that would be "", "." or ".." become underscores, so a path never climbs or collapses.
// A path deeper than 1,024 levels or longer than 4,096 bytes is cut: the name is then its
// first folder, "..." and the entry's own name, and the named entry is marked XFIF_PATH_CUT,
// as every entry below it will be.
char* MACname(xadLibraryBase* base, const xadFileInfo* parent, const uint8_t* name, uint32_t length, bool resource,
              xadFileInfo* named = nullptr);

// The Finder comment "TYPE/CREA FLAG[ comment]"; answers its length with the NUL, or 0
// when the entry gets none. Writes it when out is given.
uint32_t SITmakecomment(const uint8_t* typeAndCreator, uint16_t finderFlags, const uint8_t* comment,
                        uint32_t commentLength, char* out);

namespace xad {

inline uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The MSB-first CRC-16 with polynomial 0x1021, starting at 0.
uint16_t crc1021(const uint8_t* data, size_t size);

// A file entry with room for a comment of the given length (with its NUL, 0 for none)
// and a private block; null when memory is short.
xadFileInfo* newMacEntry(xadLibraryBase* base, uint32_t commentLength, uint32_t privateSize);

// The date record of a Mac date, seconds since 1904: what xadConvertDates
// gives for XTAG_DATE_1904, without walking tags for every entry.
void dateFrom1904(uint32_t seconds, xadDateTime& date);

// Adds an entry's Mac dates, seconds since 1904.
void setMacDates(xadLibraryBase* base, xadFileInfo* entry, uint32_t modified, uint32_t created);

}  // namespace xad
