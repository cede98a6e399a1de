/*
 * Turns one zip entry into its local header, data descriptor and central record, and reads those
 * records back. For a new entry PrepareData sets the flags, WriteLocal writes the header and notes
 * its offset, OnNewFileClose patches the sizes in or appends a descriptor, and Write puts out the
 * central record. Read and ReadFrom both feed ReadRecord, after which ReadLocal holds the local
 * header against the central values. The name lives as stored bytes, as a converted string or as
 * both, and what only the local header needs sits in a block made on demand.
 */
#include "ZipFileHeader.h"

#include "ZipAssert.h"
#include "ZipBytes.h"
#include "ZipCentralDir.h"
#include "ZipCompatibility.h"
#include "ZipException.h"
#include "ZipPlatform.h"
#include "ZipStorage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <zlib.h>

using namespace ZipArchiveLib;

// A large directory holds a million headers: every byte of one is a megabyte.
static_assert(sizeof(void*) != 8 || sizeof(CZipFileHeader) <= 112, "a header outgrew 112 bytes");

const char CZipFileHeader::m_gszSignature[4] = {0x50, 0x4B, 0x01, 0x02};
const char CZipFileHeader::m_gszLocalSignature[4] = {0x50, 0x4B, 0x03, 0x04};

namespace {

// A fixed field holding this value sends the reader to the Zip64 record. A real size of exactly
// 0xFFFFFFFF would be mistaken for it, so the writing tests use >= and such a size gets a Zip64
// record too.
const uint32_t kMarker32 = 0xFFFFFFFFu;
const uint16_t kMarker16 = 0xFFFF;
const uint16_t kAesVendor = 0x4541;  // "AE"

// The strength goes into m_uEncryptionMethod as it is, and the method is the real compression
// method, since the header's own method field only says that the entry is AES encrypted.
struct AesField {
    int version = 0;
    int strength = 0;
    uint16_t method = 0;
};

// The AES record's values when it is one this engine understands.
bool parseAesField(const CZipExtraData* record, AesField& out)
{
    // Seven bytes are needed: version at 0, vendor at 2, strength at 4 and method at 5. A longer
    // record is accepted and its tail ignored.
    if (!record || record->m_data.GetSize() < 7)
        return false;
    const char* d = record->m_data.m_pBuffer;
    out.version = ReadUInt16(d);
    out.strength = static_cast<unsigned char>(d[4]);
    out.method = ReadUInt16(d + 5);
    // The output is filled before this test, so its values mean something only when the result is
    // true.
    return (out.version == 1 || out.version == 2) && ReadUInt16(d + 2) == kAesVendor && out.strength >= 1
           && out.strength <= 3;
}

// Whether the bytes form valid UTF-8; beyondAscii tells whether any character
// takes more than one byte.
bool isUtf8(const char* data, std::size_t size, bool& beyondAscii)
{
    beyondAscii = false;
    for (std::size_t i = 0; i < size;) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so three;
        // 0xF0 >> 3 is 30, so four. A stray continuation byte such as 0x80 gives 0 and ends the
        // test.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A character cut off by the end of the data counts as invalid, which also keeps the inner
        // loop inside the buffer.
        if (!length || i + length > size)
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(data[i + k]) >> 6) != 2)
                return false;
        beyondAscii = beyondAscii || length > 1;
        i += length;
    }
    return true;
}

// True for names with bytes beyond ASCII that form valid UTF-8.
bool isUtf8BeyondAscii(const char* data, std::size_t size)
{
    bool beyond = false;
    return isUtf8(data, size, beyond) && beyond;
}

void setBytes(CZipAutoBuffer& buffer, const char* data, std::size_t size)
{
    buffer.Allocate(uint32_t(size));
    // An empty source may come with a null pointer, which memcpy must not be given even for no
    // bytes.
    if (size)
        std::memcpy(buffer.m_pBuffer, data, size);
}

}  // namespace

CZipFileHeader::CZipFileHeader()
{
    m_stringSettings.Reset(ZipPlatform::GetSystemID());
}

CZipFileHeader::~CZipFileHeader() = default;

CZipFileHeader& CZipFileHeader::operator=(const CZipFileHeader& other)
{
    if (this == &other)
        return *this;
    m_uVersionMadeBy = other.m_uVersionMadeBy;
    m_iSystemCompatibility = other.m_iSystemCompatibility;
    m_uVersionNeeded = other.m_uVersionNeeded;
    m_uFlag = other.m_uFlag;
    m_uMethod = other.m_uMethod;
    m_uModTime = other.m_uModTime;
    m_uModDate = other.m_uModDate;
    m_uCrc32 = other.m_uCrc32;
    m_uComprSize = other.m_uComprSize;
    m_uUncomprSize = other.m_uUncomprSize;
    m_uVolumeStart = other.m_uVolumeStart;
    m_uInternalAttr = other.m_uInternalAttr;
    // The header owns this block, so the copy gets its own; a shared pointer would be deleted
    // twice. The same goes for the converted name below.
    m_pLocal.reset(other.m_pLocal ? new CZipLocalHeaderState(*other.m_pLocal) : nullptr);
    // A copy announces the whole size in its local header, where it is written again.
    if (m_pLocal || other.m_uUncomprSize)
        Local().m_uUncomprSize = other.m_uUncomprSize;
    m_uOffset = other.m_uOffset;
    m_aCentralExtraData = other.m_aCentralExtraData;
    m_uExternalAttr = other.m_uExternalAttr;
    m_uEncryptionMethod = other.m_uEncryptionMethod;
    // Whether the CRC field holds 0 goes with the data: an AES copy says so again.
    m_bIgnoreCrc32 = other.m_bIgnoreCrc32;
    m_pszFileNameBuffer = other.m_pszFileNameBuffer;
    m_pszFileName.reset(other.m_pszFileName ? new CZipString(*other.m_pszFileName) : nullptr);
    m_stringSettings = other.m_stringSettings;
    m_pszComment = other.m_pszComment;
    return *this;
}

// The first call allocates the block, so even a plain look through a non-const header costs
// memory. Const methods use the overload below instead.
CZipLocalHeaderState& CZipFileHeader::Local()
{
    if (!m_pLocal)
        m_pLocal = std::make_unique<CZipLocalHeaderState>();
    return *m_pLocal;
}

// A header without a local block reads from one shared object with default values, so const
// methods need neither a null test nor an allocation.
const CZipLocalHeaderState& CZipFileHeader::Local() const
{
    static const CZipLocalHeaderState none;
    return m_pLocal ? *m_pLocal : none;
}

// Frees the local block or, when the caller's spare slot is empty, parks it there for AdoptLocal
// to give to another header. Walking a large directory can thus reuse one block. If the slot is
// already taken, the block is deleted.
void CZipFileHeader::ReleaseLocal(std::unique_ptr<CZipLocalHeaderState>* spare)
{
    if (!m_pLocal)
        return;
    if (spare && !*spare) {
        // The next owner must not inherit this entry's extra records, sizes or name length.
        m_pLocal->m_aExtraData.Clear();
        m_pLocal->m_uComprSize = m_pLocal->m_uUncomprSize = 0;
        m_pLocal->m_uFileNameSize = 0;
        *spare = std::move(m_pLocal);
    }
    m_pLocal.reset();
}

// Takes the spare block if there is one and leaves the slot empty, otherwise allocates. A header
// that already has a block keeps it and the spare stays untouched.
void CZipFileHeader::AdoptLocal(std::unique_ptr<CZipLocalHeaderState>& spare)
{
    if (m_pLocal)
        return;
    m_pLocal = spare ? std::move(spare) : std::make_unique<CZipLocalHeaderState>();
}

void CZipFileHeader::SetFileName(const char* name)
{
    m_pszFileName = std::make_unique<CZipString>(name);
    // The old bytes have to go: PrepareFileName does nothing while bytes exist, so the header
    // would be written with the former name.
    m_pszFileNameBuffer.Release();
}

// Gives the name with "/" as separator whatever the archive stores; a header without bytes yields
// an empty name.
CZipString CZipFileHeader::NameFromBytes() const
{
    CZipString name(m_pszFileNameBuffer.IsAllocated() ? m_pszFileNameBuffer.GetBuffer() : "", m_pszFileNameBuffer.GetSize());
    name.Replace('\\', '/');
    return name;
}

void CZipFileHeader::ConvertFileNameFromBytes() const
{
    m_pszFileName = std::make_unique<CZipString>(NameFromBytes());
}

// Lets an index use the name right where the directory's store holds it, without a copy. Null
// means the bytes will not do: a converted name exists, the bytes are not borrowed, or they
// contain a backslash, as "a\b" has to be indexed as "a/b".
const char* CZipFileHeader::StoredIndexName() const
{
    // Bytes in the directory's store end in a zero byte.
    const CZipCompactBytes& bytes = m_pszFileNameBuffer;
    if (!m_pszFileName && bytes.IsBorrowed() && !std::memchr(bytes.GetBuffer(), '\\', bytes.GetSize()))
        return bytes.GetBuffer();
    return nullptr;
}

// Falls back to the converted name, which is then kept in the header. The pointer holds only until
// the name is changed or dropped, or the store goes away.
const char* CZipFileHeader::IndexName() const
{
    const char* stored = StoredIndexName();
    return stored ? stored : GetFileNameRef().c_str();
}

// Returns a copy of the name. With clearBuffer the stored bytes are dropped afterwards, except in
// the early return for borrowed bytes, where they are the only form of the name.
CZipString CZipFileHeader::GetFileName(bool clearBuffer) const
{
    // Bytes borrowed from the directory's store cost nothing to keep, and a
    // copy of every name kept beside them would.
    if (!m_pszFileName && m_pszFileNameBuffer.IsBorrowed())
        return NameFromBytes();
    if (!m_pszFileName)
        ConvertFileNameFromBytes();
    if (clearBuffer)
        m_pszFileNameBuffer.Release();
    return *m_pszFileName;
}

// A reference needs a string that stays, so unlike GetFileName this converts and keeps even
// borrowed bytes. SetFileName and ClearFileName can end the reference's life.
const CZipString& CZipFileHeader::GetFileNameRef() const
{
    if (!m_pszFileName)
        ConvertFileNameFromBytes();
    return *m_pszFileName;
}

// Finds the UTF-8 name in the Unicode path record, or returns null. The result points into the
// extra data, has no promised zero at its end, and the size is set only on success. With the UTF-8
// flag set the stored name is already UTF-8, so the record is not looked for.
const char* CZipFileHeader::GetUnicodePath(uint32_t& size) const
{
    const uint16_t kUtf8Flag = 0x800;
    uint32_t length = 0;
    const char* record = (m_uFlag & kUtf8Flag) ? nullptr : m_aCentralExtraData.Find(CZipExtraField::headerUnicodePath, length);
    // Version 1, the stored name's CRC-32, then a name that is not empty.
    if (!record || length <= 5 || record[0] != 1)
        return nullptr;
    const char* name = record + 5;
    // The version takes one byte and the CRC four: a record of 9 bytes holds a name of 4.
    const uint32_t nameSize = length - 5;
    bool beyondAscii = false;
    if (!isUtf8(name, nameSize, beyondAscii))
        return nullptr;
    // The CRC is of the bytes the header stores, before a backslash is read as "/".
    CZipString converted;
    const char* stored = m_pszFileNameBuffer.GetBuffer();
    std::size_t storedSize = m_pszFileNameBuffer.GetSize();
    // Without stored bytes the converted name stands in for them in the CRC.
    if (!m_pszFileNameBuffer.IsAllocated()) {
        converted = m_pszFileName ? *m_pszFileName : CZipString();
        stored = converted.data();
        storedSize = converted.size();
    }
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(stored), uInt(storedSize));
    // A different CRC shows that the record was made for another name, as when a tool renamed the
    // entry and left the record behind. The stored name then counts.
    if (ReadUInt32(record + 1) != uint32_t(crc))
        return nullptr;
    size = nameSize;
    return name;
}

// Prefers the checked Unicode path and otherwise takes the stored name, without dropping its
// bytes.
CZipString CZipFileHeader::GetShownFileName() const
{
    uint32_t size = 0;
    if (const char* path = GetUnicodePath(size)) {
        CZipString name(path, size);
        name.Replace('\\', '/');
        return name;
    }
    return GetFileName(false);
}

bool CZipFileHeader::NameMarksDirectory(const char* name, std::size_t size)
{
    return size > 0 && (name[size - 1] == '/' || name[size - 1] == '\\');
}

// Looks at the stored bytes first, so asking does not create a converted string for each entry.
bool CZipFileHeader::NameEndsWithSeparator() const
{
    if (m_pszFileNameBuffer.IsAllocated())
        return NameMarksDirectory(m_pszFileNameBuffer.GetBuffer(), m_pszFileNameBuffer.GetSize());
    return m_pszFileName && NameMarksDirectory(m_pszFileName->data(), m_pszFileName->size());
}

// Makes the bytes to be stored from the converted name. Existing bytes win and stay as they are,
// so a new name has to come through SetFileName, which drops them.
void CZipFileHeader::PrepareFileName() const
{
    if (m_pszFileNameBuffer.IsAllocated() || !m_pszFileName)
        return;
    CZipString bytes = *m_pszFileName;
    bytes.Replace('\\', '/');
    m_pszFileNameBuffer.Assign(bytes.data(), bytes.size());
}

// Called once a record is written, to keep one form of the name instead of two. If the name also
// goes into the extra field the string stays, otherwise the bytes do. A name held only as a string
// is left alone.
void CZipFileHeader::ClearFileName()
{
    if (m_stringSettings.m_bStoreNameInExtraData) {
        if (!m_pszFileName)
            ConvertFileNameFromBytes();
        m_pszFileNameBuffer.Release();
    } else if (m_pszFileNameBuffer.IsAllocated()) {
        m_pszFileName.reset();
    }
}

// Tells the stored length without building the bytes. The string's size is right because
// PrepareFileName swaps backslashes one for one.
uint32_t CZipFileHeader::PredictFileNameSize() const
{
    if (m_pszFileNameBuffer.IsAllocated())
        return m_pszFileNameBuffer.GetSize();
    return m_pszFileName ? uint32_t(m_pszFileName->size()) : 0;
}

void CZipFileHeader::SetComment(const char* comment)
{
    // A null comment is the same as an empty one.
    std::size_t length = comment ? std::strlen(comment) : 0;
    m_pszComment.Assign(comment, length);
}

CZipString CZipFileHeader::GetComment() const
{
    return CZipString(m_pszComment.IsAllocated() ? m_pszComment.GetBuffer() : "", m_pszComment.GetSize());
}

// Bytes that encryption adds around the data. Standard encryption has a 12-byte header; AES has a
// salt of half the key length, a 2-byte password check and a 10-byte authentication code, so 20,
// 24 or 28 in all.
uint32_t CZipFileHeader::GetEncryptedInfoSize(int encryptionMethod)
{
    switch (encryptionMethod) {
    case encStandard: return 12;
    case encWinZipAes128: return 8 + 2 + 10;
    case encWinZipAes192: return 12 + 2 + 10;
    case encWinZipAes256: return 16 + 2 + 10;
    default: return 0;
    }
}

uint32_t CZipFileHeader::GetEncryptedInfoSize() const
{
    return GetEncryptedInfoSize(m_uEncryptionMethod);
}

// With real set, the stored size already counts the encryption bytes and they are taken off;
// otherwise they are added. For AES-256 a stored size of 128 gives 100 in the first case, and 100
// gives 128 in the second.
ZIP_SIZE_TYPE CZipFileHeader::GetDataSize(bool local, bool real) const
{
    ZIP_SIZE_TYPE size = local ? Local().m_uComprSize : m_uComprSize;
    uint32_t overhead = GetEncryptedInfoSize();
    // A size smaller than the overhead yields 0, because the unsigned subtraction would wrap to a
    // huge number.
    if (real)
        return size >= overhead ? size - overhead : 0;
    return size + overhead;
}

// With real set, uses the name length noted when the local header was written or read, which can
// differ from the length the present name would take.
uint32_t CZipFileHeader::GetLocalSize(bool real) const
{
    uint32_t size = localHeaderSize + (real ? Local().m_uFileNameSize : PredictFileNameSize())
                    + Local().m_aExtraData.GetTotalSize();
    // The AES record is in the local extra data only while WriteLocal runs, so it is counted here
    // by hand: 4 bytes of id and length plus 7 of data.
    if (IsWinZipAesEncryption())
        size += 11;
    return size;
}

bool CZipFileHeader::NeedsZip64Central() const
{
    return m_uComprSize >= kMarker32 || m_uUncomprSize >= kMarker32 || m_uOffset >= kMarker32
           || m_uVolumeStart >= kMarker16;
}

// Adds a record with just the values whose fixed fields hold the marker, in the order that
// ReadCentralZip64 takes them. An entry of 5 GB packed to 1 GB near the archive's start gets 8
// bytes; one that needs all four values gets 8 + 8 + 8 + 4 = 28.
void CZipFileHeader::AddCentralZip64(CZipExtraField& field) const
{
    char data[28];
    uint32_t n = 0;
    if (m_uUncomprSize >= kMarker32)
        WriteUInt64(data + n, m_uUncomprSize), n += 8;
    if (m_uComprSize >= kMarker32)
        WriteUInt64(data + n, m_uComprSize), n += 8;
    if (m_uOffset >= kMarker32)
        WriteUInt64(data + n, m_uOffset), n += 8;
    if (m_uVolumeStart >= kMarker16)
        WriteUInt32(data + n, m_uVolumeStart), n += 4;
    CZipExtraData* record = field.CreateNew(CZipExtraField::headerZip64);
    setBytes(record->m_data, data, n);
}

// Flag 1 announces the name's code page, 2 the name itself and 4 the comment's code page; the
// parts follow in that order after a version byte and the flags. A 5-byte name with all three
// flags takes 2 + 4 + 5 + 4 = 15 bytes.
void CZipFileHeader::WriteCodePageExtra(CZipExtraField& field) const
{
    int host = m_iSystemCompatibility;
    bool storeName = m_stringSettings.m_bStoreNameInExtraData && PredictFileNameSize() > 0;
    uint8_t flags = 0;
    // The name goes in together with its code page, as ReadCodePageExtra takes a name only when
    // flag 1 is set as well.
    if (storeName)
        flags |= 3;
    else if (!m_stringSettings.IsStandardNameCodePage(host))
        flags |= 1;
    if (!m_stringSettings.IsStandardCommentCodePage())
        flags |= 4;
    // When everything is standard no record is written, so an ordinary entry grows by nothing.
    if (!flags)
        return;
    std::vector<char> data{1, char(flags)};
    char number[4];
    if (flags & 1) {
        WriteUInt32(number, m_stringSettings.m_uNameCodePage);
        data.insert(data.end(), number, number + 4);
    }
    if (flags & 2) {
        // The name may so far exist only as a string, while the next line copies from the bytes.
        PrepareFileName();
        data.insert(data.end(), m_pszFileNameBuffer.GetBuffer(), m_pszFileNameBuffer.GetBuffer() + m_pszFileNameBuffer.GetSize());
    }
    if (flags & 4) {
        WriteUInt32(number, m_stringSettings.m_uCommentCodePage);
        data.insert(data.end(), number, number + 4);
    }
    CZipExtraData* record = field.CreateNew(CZipExtraField::headerCodePage);
    setBytes(record->m_data, data.data(), data.size());
}

// Version 2 says that the CRC field holds 0, so it has to follow the same switch as WriteCrc32.
// The true method is kept here because the header's method field is given over to the AES marker.
void CZipFileHeader::WriteWinZipAesExtra(CZipExtraField& field) const
{
    char data[7];
    WriteUInt16(data, m_bIgnoreCrc32 ? 2 : 1);
    WriteUInt16(data + 2, kAesVendor);
    data[4] = char(m_uEncryptionMethod);
    WriteUInt16(data + 5, m_uMethod);
    CZipExtraData* record = field.CreateNew(CZipExtraField::headerWinZipAes);
    setBytes(record->m_data, data, 7);
}

// For a central record, takes over strength, method and CRC handling. The record is removed even
// when it is not accepted, since the writing side creates a new one each time and a leftover would
// be stored twice.
bool CZipFileHeader::ReadWinZipAesExtra(CZipExtraField& field, bool local)
{
    std::size_t index;
    CZipExtraData* record = field.Lookup(CZipExtraField::headerWinZipAes, index);
    AesField aes;
    bool accepted = parseAesField(record, aes);
    if (accepted && !local) {
        m_uEncryptionMethod = uint8_t(aes.strength);
        m_uMethod = aes.method;
        m_bIgnoreCrc32 = aes.version == 2;
    }
    if (record)
        field.RemoveAt(index);
    return accepted;
}

// Predicts what Write will put out by adding the same records to a copy of the extra data. A
// record added in one place must be added in the other, or the predicted directory size will be
// wrong.
uint32_t CZipFileHeader::GetSize() const
{
    CZipExtraField extra = m_aCentralExtraData;
    // Generated records that are still there would otherwise be counted twice.
    extra.RemoveInternalHeaders();
    if (NeedsZip64Central())
        AddCentralZip64(extra);
    if (IsWinZipAesEncryption())
        WriteWinZipAesExtra(extra);
    WriteCodePageExtra(extra);
    return centralHeaderSize + PredictFileNameSize() + m_pszComment.GetSize() + extra.GetTotalSize();
}

uint32_t CZipFileHeader::GetDataDescriptorSize(bool withSignature) const
{
    if (!IsDataDescriptor())
        return 0;
    // A CRC and two 32-bit sizes take 12 bytes; with either size needing 64 bits both become 8
    // bytes wide, which makes 20. WriteDataDescriptor chooses by the same test.
    uint32_t size = m_uComprSize < kMarker32 && m_uUncomprSize < kMarker32 ? 12 : 20;
    return withSignature ? size + 4 : size;
}

// Size prediction and writing both ask here, so they agree on whether the descriptor begins with
// its 4-byte signature.
bool CZipFileHeader::NeedsSignatureInDataDescriptor(const CZipStorage* storage) const
{
    return storage->IsSegmented() != 0 || IsEncrypted();
}

uint32_t CZipFileHeader::GetDataDescriptorSize(const CZipStorage* storage) const
{
    return GetDataDescriptorSize(NeedsSignatureInDataDescriptor(storage));
}

// Standard encryption needs a descriptor, in line with the flag PrepareData sets. Otherwise one is
// needed when a size has outgrown 32 bits and the local header announced nothing for it.
bool CZipFileHeader::NeedsDataDescriptor() const
{
    if (m_uEncryptionMethod == encStandard)
        return true;
    return (m_uComprSize >= kMarker32 && Local().m_uComprSize == 0) || (m_uUncomprSize >= kMarker32 && Local().m_uUncomprSize == 0);
}

int CZipFileHeader::GetCompressionLevel() const
{
    if (m_uMethod == 0)
        return 0;
    // The reverse of the bits PrepareData sets, as far as they go: level 8 comes back as 9, and
    // levels 3 to 7 set no bits and come back as -1, zlib's default.
    switch (m_uFlag & 6) {
    case 6: return 1;
    case 4: return 2;
    case 2: return 9;
    default: return -1;
    }
}

// The CRC of a very short file gives away much of its content, so an AES entry under 20 bytes
// stores 0 instead: 19 bytes switch this on, 20 do not. It works from the announced local size,
// which has to be set first, and it does not switch an earlier setting off.
void CZipFileHeader::UpdateCrc32Handling()
{
    if (IsWinZipAesEncryption() && Local().m_uUncomprSize < 20)
        m_bIgnoreCrc32 = true;
}

// The headers store these lengths in 16 bits, so 65535 passes and 65536 does not. The extra data
// is that of the chosen header and must already hold its generated records for the answer to cover
// them.
bool CZipFileHeader::CheckLengths(bool local) const
{
    if (PredictFileNameSize() > 0xFFFF || m_pszComment.GetSize() > 0xFFFF)
        return false;
    return (local ? Local().m_aExtraData : m_aCentralExtraData).GetTotalSize() <= 0xFFFF;
}

namespace {

// A Unix mode without its type bits, as some writers store a folder's.
bool untypedMode(uint32_t attributes)
{
    // A mode of 0755 alone gives 0x01ED0000 and passes; with the folder type it is 0x41ED0000 and
    // does not.
    return ((attributes >> 16) & 0xF000u) == 0;
}

}  // namespace

uint32_t CZipFileHeader::GetSystemAttr() const
{
    // A name ending in a separator is a folder, whatever its mode says (a
    // file's, a link's or 0xFFFF), as other readers take it: made as a file,
    // it would leave no place for the entries below it.
    if (NameEndsWithSeparator())
        return ZipPlatform::GetDefaultDirAttributes();
    // Attributes of an unknown system cannot be converted, so defaults take their place.
    if (!ZipCompatibility::IsPlatformSupported(m_iSystemCompatibility))
        return ZipPlatform::GetDefaultAttributes();
    const uint32_t attributes = ZipCompatibility::ConvertToSystem(m_uExternalAttr, m_iSystemCompatibility, ZipPlatform::GetSystemID());
    // A folder gets the platform's default folder attributes, not the mode stored for it.
    if (ZipPlatform::IsDirectory(attributes >> 16))
        return ZipPlatform::GetDefaultDirAttributes();
    // A mode that says nothing of the type: the MS-DOS folder bit tells a folder.
    if (m_uExternalAttr != 0 && untypedMode(attributes) && (m_uExternalAttr & 0x10))
        return ZipPlatform::GetDefaultDirAttributes();
    return attributes;
}

void CZipFileHeader::SetSystemAttr(uint32_t attributes)
{
    m_uExternalAttr = ZipCompatibility::ConvertToSystem(attributes, ZipPlatform::GetSystemID(), m_iSystemCompatibility);
}

// The name decides first, then the attributes. Only when those leave it open does GetSystemAttr
// settle the matter with its defaults.
bool CZipFileHeader::IsDirectory() const
{
    if (NameEndsWithSeparator())
        return true;
    int known = DirectoryByAttributes(m_uExternalAttr, m_iSystemCompatibility);
    return known >= 0 ? known == 1 : ZipPlatform::IsDirectory(GetSystemAttr() >> 16);
}

// Answers 1 for a folder, 0 for something else and -1 when the attributes do not tell: they are
// zero, the system is unknown, or the mode has no type and the MS-DOS folder bit is off. Callers
// must not take -1 for a yes.
int CZipFileHeader::DirectoryByAttributes(uint32_t externalAttr, int system)
{
    if (externalAttr == 0 || !ZipCompatibility::IsPlatformSupported(system))
        return -1;
    uint32_t attributes = ZipCompatibility::ConvertToSystem(externalAttr, system, ZipPlatform::GetSystemID());
    if (ZipPlatform::IsDirectory(attributes >> 16))
        return 1;
    if (untypedMode(attributes))
        return (externalAttr & 0x10) ? 1 : -1;
    return 0;
}

time_t CZipFileHeader::GetTime() const
{
    struct tm t {};
    // Seconds are stored halved. A time of 0x6BCA is 13:30:20, and a date of 0x5A21 is 1 January
    // 2025: 45 years after 1980, month 1, day 1.
    t.tm_sec = (m_uModTime & 0x1F) * 2;
    t.tm_min = (m_uModTime >> 5) & 0x3F;
    t.tm_hour = m_uModTime >> 11;
    t.tm_mday = m_uModDate & 0x1F;
    t.tm_mon = ((m_uModDate >> 5) & 0xF) - 1;
    t.tm_year = (m_uModDate >> 9) + 80;
    // mktime would look at the zone file again for every entry; localtime_r reads it once.
    time_t universal = timegm(&t);
    struct tm local;
    // If the zone cannot be worked out, the fields are returned as if they were UTC.
    if (universal == time_t(-1) || !localtime_r(&universal, &local))
        return universal;
    // The fields were read as UTC, so the zone's offset is taken off. That offset belongs to a
    // slightly wrong instant, which the next step corrects near a clock change.
    time_t result = universal - local.tm_gmtoff;
    // Say the zone goes from +1 to +2 at 01:00 UTC and the fields say 01:30. The first guess uses
    // +2 and gives 23:30 of the day before; there the offset is +1, so the result becomes 00:30
    // UTC, which is right.
    if (localtime_r(&result, &local) && universal - local.tm_gmtoff != result)
        result = universal - local.tm_gmtoff;
    return result;
}

void CZipFileHeader::SetTime(const time_t& time)
{
    struct tm t;
    if (!localtime_r(&time, &t)) {
        m_uModDate = (1 << 5) | 1;  // 1 January 1980
        m_uModTime = 0;
        return;
    }
    int year = t.tm_year + 1900;
    // Seven bits hold the year, from 1980 to 2107. Only the year is moved into that range: 15 June
    // 1975 becomes 15 June 1980.
    int years = year > 1980 ? year - 1980 : 0;
    if (years > 127)
        years = 127;
    m_uModDate = uint16_t((years << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    // The time has steps of two seconds, so 45 is stored as 22 and read back as 44.
    m_uModTime = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

// Every record here that stores the CRC gets it through this method, so an entry that hides its
// CRC writes 0 in all of them.
void CZipFileHeader::WriteCrc32(char* buffer) const
{
    WriteUInt32(buffer, m_bIgnoreCrc32 ? 0 : m_uCrc32);
}

void CZipFileHeader::GetCrcAndSizes(char* buffer) const
{
    WriteCrc32(buffer);
    WriteUInt32(buffer + 4, Clamp32(m_uComprSize));
    WriteUInt32(buffer + 8, Clamp32(m_uUncomprSize));
}

// Fills the 12 bytes of CRC, compressed and uncompressed size as they stand at offset 14 of a
// local header. The local flag picks the announced sizes instead of the central ones.
void CZipFileHeader::WriteSmallDataDescriptor(char* buffer, bool local) const
{
    WriteCrc32(buffer);
    WriteUInt32(buffer + 4, Clamp32(local ? Local().m_uComprSize : m_uComprSize));
    WriteUInt32(buffer + 8, Clamp32(local ? Local().m_uUncomprSize : m_uUncomprSize));
}

void CZipFileHeader::MarkSizesInZip64(char* sizes)
{
    // A local zip64 record holds both sizes, so both fields point to it: peers
    // read the record by the fields that hold the marker and count any bytes
    // left over as a damaged header.
    WriteUInt32(sizes, kMarker32);
    WriteUInt32(sizes + 4, kMarker32);
}

bool CZipFileHeader::VerifySignature(const char* buffer)
{
    return SignatureAt(buffer, m_gszSignature);
}

// Valid before WriteLocal, which adds the encryption bytes to the local size itself when there is
// no data descriptor; asked after that, they would count twice.
ZIP_SIZE_TYPE CZipFileHeader::GetLocalDataSizeWithEncryption() const
{
    return Local().m_uComprSize + GetEncryptedInfoSize();
}

// Resets the entry for writing and works out its flags and needed version. Method, encryption,
// name, attributes and announced local sizes must be set beforehand, as the results depend on
// them.
void CZipFileHeader::PrepareData(int level, bool segmented, bool copy)
{
    m_uInternalAttr = 0;
    m_uVersionMadeBy = 45;
    m_uCrc32 = 0;
    m_uComprSize = 0;
    m_uUncomprSize = 0;
    // Level 0 belongs to stored data and any other level to deflate. Only a copy, whose data is
    // not compressed again, may have another method.
    ZIP_ASSERT((copy && m_uMethod != 0 && m_uMethod != 8) || ((m_uMethod == 0 || m_uMethod == 8) && ((level == 0) == (m_uMethod == 0))));
    m_uFlag = 0;
    if (m_uMethod == 8) {
        if (level == 1)
            m_uFlag |= 6;
        else if (level == 2)
            m_uFlag |= 4;
        else if (level == 8 || level == 9)
            m_uFlag |= 2;
    }
    // In these cases the sizes follow the data in a descriptor. UpdateLocalHeader does not go back
    // to patch a segmented archive.
    if (segmented || m_uEncryptionMethod == encStandard)
        m_uFlag |= 8;
    if (IsEncrypted())
        m_uFlag |= 1;
    // Peers read names without this flag in an old DOS code page.
    PrepareFileName();
    if (isUtf8BeyondAscii(m_pszFileNameBuffer.GetBuffer(), m_pszFileNameBuffer.GetSize()))
        m_uFlag |= 0x800;
    // Zero means not yet decided: a Zip64 record below sets 45, otherwise a folder gets 10 and a
    // file 20.
    m_uVersionNeeded = 0;
    // A header written before may still hold its old Zip64 record, which must not end up beside
    // the new one.
    Local().m_aExtraData.RemoveInternalHeaders();
    // Room for 64-bit sizes has to be taken now, as the header cannot grow once data follows it.
    // Encryption counts: 0xFFFFFFF0 compressed bytes plus 28 for AES-256 pass the limit although
    // the announced size alone does not.
    if (Local().m_uUncomprSize >= kMarker32 || GetLocalDataSizeWithEncryption() >= kMarker32) {
        char data[16];
        WriteUInt64(data, Local().m_uUncomprSize);
        WriteUInt64(data + 8, GetLocalDataSizeWithEncryption());
        setBytes(Local().m_aExtraData.CreateNew(CZipExtraField::headerZip64)->m_data, data, 16);
        m_uVersionNeeded = 45;
    }
    if (!m_uVersionNeeded)
        m_uVersionNeeded = IsDirectory() ? 10 : 20;
}

// Writes the local header at the storage's present position and records where it starts.
// PrepareData must have run, and name and extra data must fit their 16-bit lengths, which
// CheckLengths(true) can tell in advance.
void CZipFileHeader::WriteLocal(CZipStorage* storage)
{
    CZipExtraData* zip64 = Local().m_aExtraData.Lookup(CZipExtraField::headerZip64);
    if (!IsDataDescriptor()) {
        // The announced size counts the encryption header and trailer, as the central one does.
        Local().m_uComprSize += GetEncryptedInfoSize();
        if (zip64) {
            char data[16];
            WriteUInt64(data, Local().m_uUncomprSize);
            WriteUInt64(data + 8, Local().m_uComprSize);
            setBytes(zip64->m_data, data, 16);
        }
    } else {
        // With a descriptor the sizes are announced as 0. An AES entry keeps its uncompressed size
        // in the header.
        Local().m_uComprSize = 0;
        if (!IsWinZipAesEncryption())
            Local().m_uUncomprSize = 0;
    }
    bool aes = IsWinZipAesEncryption();
    // Added for this write only and removed again at the end; GetLocalSize counts on its absence.
    if (aes)
        WriteWinZipAesExtra(Local().m_aExtraData);
    PrepareFileName();
    // Kept because UpdateLocalHeader later needs the length as written to find the Zip64 record.
    Local().m_uFileNameSize = uint16_t(m_pszFileNameBuffer.GetSize());
    uint32_t extraSize = Local().m_aExtraData.GetTotalSize();
    uint32_t size = localHeaderSize + Local().m_uFileNameSize + extraSize;
    std::vector<char> buffer(size);
    char* p = buffer.data();
    std::memcpy(p, m_gszLocalSignature, 4);
    WriteUInt16(p + 4, m_uVersionNeeded);
    WriteUInt16(p + 6, m_uFlag);
    WriteUInt16(p + 8, aes ? uint16_t(methodWinZipAes) : m_uMethod);
    WriteUInt16(p + 10, m_uModTime);
    WriteUInt16(p + 12, m_uModDate);
    WriteSmallDataDescriptor(p + 14, true);
    // Overwrites the two sizes just written, since the real ones are in the Zip64 record.
    if (zip64)
        MarkSizesInZip64(p + 18);
    WriteUInt16(p + 26, Local().m_uFileNameSize);
    WriteUInt16(p + 28, uint16_t(extraSize));
    if (Local().m_uFileNameSize)
        std::memcpy(p + 30, m_pszFileNameBuffer.GetBuffer(), Local().m_uFileNameSize);
    Local().m_aExtraData.Write(p + 30 + Local().m_uFileNameSize);
    storage->Write(p, size, true);
    // Volume and position are taken after the write, and the start is the end less the header's
    // length. This relies on the header lying in one volume.
    m_uVolumeStart = storage->GetCurrentVolume();
    ZIP_FILE_USIZE end = storage->GetPosition();
    // Offsets in the first volume count from the archive's start, not the file's: with 1000 bytes
    // in front, a header at position 1000 gets offset 0. UpdateLocalHeader adds them back.
    if (m_uVolumeStart == 0)
        end -= storage->m_uBytesBeforeZip;
    m_uOffset = end - size;
    if (aes)
        Local().m_aExtraData.Remove(CZipExtraField::headerWinZipAes);
    ClearFileName();
}

// Goes back to the header once the real CRC and sizes are known. It needs the name length and the
// local extra data exactly as WriteLocal left them, as the patch positions come from those.
void CZipFileHeader::UpdateLocalHeader(CZipStorage* storage)
{
    if (storage->IsSegmented() || IsDataDescriptor())
        return;
    ZIP_FILE_USIZE headerStart = m_uOffset + (m_uVolumeStart == 0 ? storage->m_uBytesBeforeZip : 0);
    std::size_t zip64Index = 0;
    CZipExtraData* zip64 = Local().m_aExtraData.Lookup(CZipExtraField::headerZip64, zip64Index);
    // No room was reserved for 64-bit sizes, yet one turned out to need them. An example is a file
    // announced with 3 GB that grew to 5 GB while it was read.
    if (!zip64
        && ((m_uComprSize >= kMarker32 && Local().m_uComprSize < kMarker32)
            || (m_uUncomprSize >= kMarker32 && Local().m_uUncomprSize < kMarker32))) {
        // Announced too small: the real sizes go into a data descriptor instead.
        if (m_uVersionNeeded < 45)
            m_uVersionNeeded = 45;
        // Set in memory as well as in the file, because WriteDataDescriptor tests it right
        // afterwards.
        m_uFlag |= 8;
        char head[4];
        // Version and flags are neighbours at offsets 4 and 6, so one patch covers both.
        WriteUInt16(head, m_uVersionNeeded);
        WriteUInt16(head + 2, m_uFlag);
        storage->PatchAt(headerStart + 4, head, 4);
        char fields[12] = {};
        WriteCrc32(fields);
        // Sizes announced as 0 are already 0 in the file, and then only the CRC needs patching.
        bool clearSizes = Local().m_uComprSize || Local().m_uUncomprSize;
        storage->PatchAt(headerStart + 14, fields, clearSizes ? 12 : 4);
        Local().m_uComprSize = 0;
        Local().m_uUncomprSize = 0;
        return;
    }
    Local().m_uComprSize = m_uComprSize;
    Local().m_uUncomprSize = m_uUncomprSize;
    char fields[12];
    WriteSmallDataDescriptor(fields, true);
    if (zip64)
        MarkSizesInZip64(fields + 4);
    storage->PatchAt(headerStart + 14, fields, 12);
    if (zip64) {
        // Finds the record's data behind the fixed part, the name, any records before it and its
        // own 4-byte head. With an 8-byte name and one earlier record of 9 bytes that is 30 + 8 +
        // 4 + 9 = 51.
        uint32_t position = localHeaderSize + Local().m_uFileNameSize + 4;
        for (std::size_t i = 0; i < zip64Index; ++i)
            position += Local().m_aExtraData.GetAt(i)->GetTotalSize();
        char data[16];
        WriteUInt64(data, m_uUncomprSize);
        WriteUInt64(data + 8, m_uComprSize);
        setBytes(zip64->m_data, data, 16);
        storage->PatchAt(headerStart + position, data, 16);
    }
}

void CZipFileHeader::WriteDataDescriptor(CZipStorage* storage)
{
    if (!IsDataDescriptor())
        return;
    // The longest form is signature, CRC and two 64-bit sizes: 4 + 4 + 16 bytes.
    char buffer[24];
    uint32_t n = 0;
    if (NeedsSignatureInDataDescriptor(storage)) {
        std::memcpy(buffer, CZipStorage::m_gszExtHeaderSignat, 4);
        n = 4;
    }
    WriteCrc32(buffer + n);
    n += 4;
    if (m_uComprSize < kMarker32 && m_uUncomprSize < kMarker32) {
        WriteUInt32(buffer + n, uint32_t(m_uComprSize));
        WriteUInt32(buffer + n + 4, uint32_t(m_uUncomprSize));
        n += 8;
    } else {
        WriteUInt64(buffer + n, m_uComprSize);
        WriteUInt64(buffer + n + 8, m_uUncomprSize);
        n += 16;
    }
    storage->Write(buffer, n, true);
}

// The order matters: UpdateLocalHeader may find that the sizes do not fit and turn on the
// descriptor flag, and only then does WriteDataDescriptor write anything.
void CZipFileHeader::OnNewFileClose(CZipStorage* storage)
{
    UpdateLocalHeader(storage);
    WriteDataDescriptor(storage);
    storage->Flush();
}

// Writes the central record and returns its length. The generated extra records exist only during
// the call, so between writes the header holds just those that came from elsewhere.
uint32_t CZipFileHeader::Write(CZipStorage* storage)
{
    m_aCentralExtraData.RemoveInternalHeaders();
    bool zip64 = NeedsZip64Central();
    if (zip64) {
        AddCentralZip64(m_aCentralExtraData);
        // A reader has to know Zip64 to make sense of the entry, and version 45 says so.
        if (m_uVersionNeeded < 45)
            m_uVersionNeeded = 45;
    }
    bool aes = IsWinZipAesEncryption();
    if (aes)
        WriteWinZipAesExtra(m_aCentralExtraData);
    PrepareFileName();
    // An empty name cannot go into the code page record: ReadCodePageExtra refuses a name length
    // of 0.
    if (m_pszFileNameBuffer.GetSize() == 0)
        m_stringSettings.m_bStoreNameInExtraData = false;
    WriteCodePageExtra(m_aCentralExtraData);
    // Checked only now, as the generated records count towards the 16-bit limit. They are taken
    // out before the throw, so a failed write leaves none behind.
    if (!CheckLengths(false)) {
        m_aCentralExtraData.RemoveInternalHeaders();
        CZipException::Throw(CZipException::tooLongData);
    }
    uint32_t nameSize = m_pszFileNameBuffer.GetSize();
    uint32_t extraSize = m_aCentralExtraData.GetTotalSize();
    uint32_t commentSize = m_pszComment.GetSize();
    uint32_t size = centralHeaderSize + nameSize + extraSize + commentSize;
    // Rewriting a large directory should not allocate per header.
    char small[512];
    std::vector<char> large(size > sizeof small ? size : 0);
    char* p = size > sizeof small ? large.data() : small;
    std::memcpy(p, m_gszSignature, 4);
    p[4] = char(m_uVersionMadeBy);
    p[5] = char(m_iSystemCompatibility);
    WriteUInt16(p + 6, m_uVersionNeeded);
    WriteUInt16(p + 8, m_uFlag);
    WriteUInt16(p + 10, aes ? uint16_t(methodWinZipAes) : m_uMethod);
    WriteUInt16(p + 12, m_uModTime);
    WriteUInt16(p + 14, m_uModDate);
    GetCrcAndSizes(p + 16);
    WriteUInt16(p + 28, uint16_t(nameSize));
    WriteUInt16(p + 30, uint16_t(extraSize));
    WriteUInt16(p + 32, uint16_t(commentSize));
    // A volume number that does not fit is replaced by the marker, and the real one is in the
    // Zip64 record.
    WriteUInt16(p + 34, m_uVolumeStart < kMarker16 ? uint16_t(m_uVolumeStart) : kMarker16);
    WriteUInt16(p + 36, m_uInternalAttr);
    WriteUInt32(p + 38, m_uExternalAttr);
    WriteUInt32(p + 42, Clamp32(m_uOffset));
    if (nameSize)
        std::memcpy(p + 46, m_pszFileNameBuffer.GetBuffer(), nameSize);
    m_aCentralExtraData.Write(p + 46 + nameSize);
    if (commentSize)
        std::memcpy(p + 46 + nameSize + extraSize, m_pszComment.GetBuffer(), commentSize);
    storage->Write(p, size, true);
    m_aCentralExtraData.RemoveInternalHeaders();
    ClearFileName();
    return size;
}

// Asked after a read, when a 32-bit field can at most equal the marker. A field that still does
// was either not replaced from a Zip64 record or really has that value.
bool CZipFileHeader::NeedsZip64Values() const
{
    return m_uUncomprSize == kMarker32 || m_uComprSize == kMarker32 || m_uOffset == kMarker32
           || m_uVolumeStart == kMarker16;
}

// Replaces each field that holds the marker by its value from the Zip64 record. No record at all
// is no error, and the fields then stand as they are. With the uncompressed size and the offset
// marked, 16 bytes are needed: the size at 0 and the offset at 8.
bool CZipFileHeader::ReadCentralZip64()
{
    std::size_t index;
    CZipExtraData* record = m_aCentralExtraData.Lookup(CZipExtraField::headerZip64, index);
    if (!record)
        return true;
    uint32_t need = (m_uUncomprSize == kMarker32 ? 8 : 0) + (m_uComprSize == kMarker32 ? 8 : 0)
                    + (m_uOffset == kMarker32 ? 8 : 0) + (m_uVolumeStart == kMarker16 ? 4 : 0);
    // Tested before anything is replaced, so a record that is too short leaves the header
    // unchanged.
    if (need > record->m_data.GetSize())
        return false;
    const char* d = record->m_data.m_pBuffer;
    if (m_uUncomprSize == kMarker32)
        m_uUncomprSize = ReadUInt64(d), d += 8;
    if (m_uComprSize == kMarker32)
        m_uComprSize = ReadUInt64(d), d += 8;
    if (m_uOffset == kMarker32)
        m_uOffset = ReadUInt64(d), d += 8;
    if (m_uVolumeStart == kMarker16)
        m_uVolumeStart = ReadUInt32(d);
    // Write makes a new record from the values, so the one just read is not kept.
    m_aCentralExtraData.RemoveAt(index);
    return true;
}

// Returns false only for a record that contradicts itself. None at all, or one of a later version,
// is passed over with true.
bool CZipFileHeader::ReadCodePageExtra()
{
    CZipExtraData* record = m_aCentralExtraData.Lookup(CZipExtraField::headerCodePage);
    if (!record)
        return true;
    uint32_t size = record->m_data.GetSize();
    if (size <= 1)
        return false;
    const char* d = record->m_data.m_pBuffer;
    if (static_cast<signed char>(d[0]) > 1)
        return true;
    uint8_t flags = uint8_t(d[1]);
    // Checked whole before anything is taken: a lenient read passes over a
    // record that does not hold what its flags say, leaving the header as it was.
    uint32_t position = 2;
    long long nameLength = 0;
    if (flags & 1) {
        if (size < 6)
            return false;
        position = 6;
        if (flags & 2) {
            // The name has no length of its own and takes what the other parts leave. With all
            // flags set and 15 bytes, that is 15 - 6 - 4 = 5; the comment's code page then starts
            // at 11 and just fits.
            nameLength = (long long)size - 6 - ((flags & 4) ? 4 : 0);
            if (nameLength <= 0)
                return false;
            position += uint32_t(nameLength);
        }
    }
    if ((flags & 4) && position + 4 > size)
        return false;
    if (flags & 1) {
        m_stringSettings.m_uNameCodePage = ReadUInt32(d + 2);
        if (flags & 2) {
            // The name from the record replaces the one in the header, and the string made from
            // the old bytes goes with it.
            m_pszFileNameBuffer.Assign(d + 6, std::size_t(nameLength));
            m_pszFileName.reset();
        }
    }
    if (flags & 4)
        m_stringSettings.m_uCommentCodePage = ReadUInt32(d + position);
    m_stringSettings.m_bStoreNameInExtraData = (flags & 3) == 3;
    return true;
}

// The shared part of Read and ReadFrom. The buffer holds the fixed part, whose signature the
// callers deal with. Called with null, fetch tells how many of the wanted bytes can be had; called
// with a target, it copies them and moves on. False refuses the read, while a lenient read marks a
// damaged entry and goes on.
template <class Fetch>
bool CZipFileHeader::ReadRecord(CZipCentralDir& centralDir, const char* buffer, Fetch fetch)
{
    m_uVersionMadeBy = uint8_t(buffer[4]);
    m_iSystemCompatibility = uint8_t(buffer[5]);
    m_uVersionNeeded = ReadUInt16(buffer + 6);
    m_uFlag = ReadUInt16(buffer + 8);
    m_uMethod = ReadUInt16(buffer + 10);
    m_uModTime = ReadUInt16(buffer + 12);
    m_uModDate = ReadUInt16(buffer + 14);
    m_uCrc32 = ReadUInt32(buffer + 16);
    m_uComprSize = ReadUInt32(buffer + 20);
    m_uUncomprSize = ReadUInt32(buffer + 24);
    uint16_t nameSize = ReadUInt16(buffer + 28);
    uint16_t extraSize = ReadUInt16(buffer + 30);
    uint16_t commentSize = ReadUInt16(buffer + 32);
    m_uVolumeStart = ReadUInt16(buffer + 34);
    m_uInternalAttr = ReadUInt16(buffer + 36);
    m_uExternalAttr = ReadUInt32(buffer + 38);
    m_uOffset = ReadUInt32(buffer + 42);
    // Provisional: the flag only tells that there is encryption. An AES record found below
    // replaces this value.
    m_uEncryptionMethod = (m_uFlag & 1) ? encStandard : encNone;

    // Name, extra field and comment go to the directory's store, not a block each.
    CZipDirectoryStore& store = centralDir.m_store;
    m_pszFileName.reset();
    m_pszFileNameBuffer.Release();
    // A lenient read of a record that runs past the end of the file gets what
    // the file holds; the bytes of the store still end in a zero byte.
    // What a field's length claims beyond that takes no room.
    bool nameCut = false;
    if (nameSize) {
        const uint32_t have = fetch(nullptr, nameSize);
        char* name = store.Bytes(CZipCompactBytes::prefixSize + have);
        const uint32_t got = fetch(name + CZipCompactBytes::prefixSize, have);
        name[CZipCompactBytes::prefixSize + got] = 0;
        nameCut = got < nameSize;
        m_pszFileNameBuffer.Borrow(name, got);
    }

    const CZipStringStoreSettings& dir = centralDir.m_stringSettings;
    // Later sources win: first the defaults of the entry's system, then code pages set for the
    // whole directory, then the entry's own code page record.
    m_stringSettings.Reset(m_iSystemCompatibility);
    if (!dir.IsStandardNameCodePage())
        m_stringSettings.m_uNameCodePage = dir.m_uNameCodePage;
    if (!dir.IsStandardCommentCodePage())
        m_stringSettings.m_uCommentCodePage = dir.m_uCommentCodePage;

    // A lenient read passes over a record that lies, or one that does not hold
    // what it should, for this entry alone; where it hides a Zip64 value the
    // entry needs, the entry is refused.
    const bool lenient = centralDir.IsLenient();
    m_aCentralExtraData.Clear();
    bool fieldWhole = true;
    if (extraSize) {
        const uint32_t have = fetch(nullptr, extraSize);
        char* extra = store.Bytes(have);
        const uint32_t got = fetch(extra, have);
        // The records point into the store instead of being copied, so the store has to outlive
        // the header's use of them.
        fieldWhole = m_aCentralExtraData.Borrow(extra, uint16_t(got), lenient) && got == extraSize;
        if (!fieldWhole && !lenient)
            return false;
    }
    if (!ReadCodePageExtra() && !lenient)
        return false;
    // Without its whole name the entry cannot be told from another.
    if (nameCut || !ReadCentralZip64() || (!fieldWhole && NeedsZip64Values())) {
        if (!lenient)
            return false;
        // The read still returns true, so the directory can go on to the next record with only
        // this entry refused.
        m_bRefused = m_bRecordDamaged = true;
    }
    if (m_uMethod == methodWinZipAes && (m_uFlag & 1))
        ReadWinZipAesExtra(m_aCentralExtraData, false);

    m_pszComment.Release();
    if (commentSize) {
        const uint32_t have = fetch(nullptr, commentSize);
        char* comment = store.Bytes(CZipCompactBytes::prefixSize + have);
        const uint32_t got = fetch(comment + CZipCompactBytes::prefixSize, have);
        comment[CZipCompactBytes::prefixSize + got] = 0;
        m_pszComment.Borrow(comment, got);
    }
    return true;
}

// Reads one record at the storage's position. Without readSignature the caller has already
// consumed the 4 signature bytes, and their place in the buffer stays unset; nothing after that
// looks at it.
bool CZipFileHeader::Read(CZipCentralDir& centralDir, bool readSignature)
{
    CZipStorage* storage = centralDir.m_pStorage;
    char buffer[centralHeaderSize];
    if (readSignature) {
        storage->Read(buffer, centralHeaderSize, true);
        if (!VerifySignature(buffer))
            return false;
    } else {
        storage->Read(buffer + 4, centralHeaderSize - 4, true);
    }
    ZIP_VOLUME_TYPE volume = storage->GetCurrentVolume();
    // A lenient read takes no more of a record than the file holds, as other
    // readers take a last record whose extra field or comment runs past the
    // end, nor what belongs to the record after it; a strict one needs it all.
    const ZIP_FILE_USIZE end =
        centralDir.RecordEnd(storage->m_pFile->GetPosition() - centralHeaderSize, RecordSize(buffer));
    // Gives out no bytes beyond the record's end: with 10 left, a request for 40 yields 10, and
    // after the end it yields 0.
    bool read = ReadRecord(centralDir, buffer, [storage, end](char* out, uint32_t size) {
        const ZIP_FILE_USIZE at = storage->m_pFile->GetPosition();
        const uint32_t within = at >= end ? 0 : uint32_t(std::min<ZIP_FILE_USIZE>(size, end - at));
        if (out && within)
            storage->Read(out, within, true);
        return within;
    });
    // A record that runs on into another volume is refused.
    return read && volume == storage->GetCurrentVolume();
}

// Reads a record already in memory. All the bytes that RecordSize reports must be there, because
// the copies follow the lengths in the record without a bound.
bool CZipFileHeader::ReadFrom(CZipCentralDir& centralDir, const char* record)
{
    if (!VerifySignature(record))
        return false;
    const char* next = record + centralHeaderSize;
    return ReadRecord(centralDir, record, [&next](char* out, uint32_t size) {
        // A null target only asks for the size and must not move the position, or the copy that
        // follows would start too far on.
        if (out) {
            std::memcpy(out, next, size);
            next += size;
        }
        return size;
    });
}

uint32_t CZipFileHeader::RecordSize(const char* fixed)
{
    // At most 46 + 3 * 65535 = 196651, so the sum cannot overflow.
    return centralHeaderSize + uint32_t(ReadUInt16(fixed + 28)) + ReadUInt16(fixed + 30) + ReadUInt16(fixed + 32);
}

// Reads the local header at the storage's position and checks it against the central values, which
// must have been read first. On success name and extra field have been passed.
bool CZipFileHeader::ReadLocal(CZipCentralDir& centralDir, bool anyMethod)
{
    CZipStorage* storage = centralDir.m_pStorage;
    char buffer[localHeaderSize];
    storage->Read(buffer, localHeaderSize, true);
    if (!SignatureAt(buffer, m_gszLocalSignature))
        return false;
    ZIP_VOLUME_TYPE volume = storage->GetCurrentVolume();
    int ignored = centralDir.m_iIgnoredChecks;
    // The central flags govern, as other readers have them: local ones that
    // differ (a deflate option, a data descriptor announced in one record
    // only) are no reason to refuse the entry, whose data its CRC checks.
    uint16_t flag = ReadUInt16(buffer + 6);
    Local().m_uFlag = flag;
    uint16_t method = ReadUInt16(buffer + 8);
    uint32_t crc = ReadUInt32(buffer + 14);
    uint16_t nameSize = ReadUInt16(buffer + 26);
    uint16_t extraSize = ReadUInt16(buffer + 28);
    Local().m_uFileNameSize = nameSize;
    // The name is skipped and not compared; only its length is kept.
    storage->m_pFile->Seek(ZIP_FILE_SIZE(nameSize), int(CZipAbstractFile::current));
    // As in the central record, a lenient read passes over a record that lies;
    // a Zip64 record it hides leaves local sizes that differ from the central ones.
    if (!Local().m_aExtraData.Read(storage, extraSize, centralDir.IsLenient()) && !centralDir.IsLenient())
        return false;
    // Records left in the block from an earlier read must not pass for this entry's.
    if (extraSize == 0)
        Local().m_aExtraData.Clear();
    // Comes after the extra data, since the Zip64 record in it may hold the sizes.
    if (!ReadLocalSizes(buffer, centralDir.IsLenient()))
        return false;
    if (method == methodWinZipAes && IsEncrypted()) {
        std::size_t index;
        CZipExtraData* record = Local().m_aExtraData.Lookup(CZipExtraField::headerWinZipAes, index);
        if (record) {
            AesField aes;
            // Strength and CRC handling must match the central record. The method is then taken
            // from the AES record, because m_uMethod also holds the real one and the comparison
            // below needs like with like.
            if (!parseAesField(record, aes) || aes.strength != m_uEncryptionMethod || (aes.version == 2) != m_bIgnoreCrc32)
                return false;
            method = aes.method;
            Local().m_aExtraData.RemoveAt(index);
        }
    }
    if (!anyMethod && m_uMethod != 0 && m_uMethod != 8)
        return false;
    if (!(ignored & CZipCentralDir::checkMethod) && method != m_uMethod)
        return false;
    // With a data descriptor the header cannot be expected to know CRC and sizes. Either of the
    // two ignore bits turns off this whole group of checks.
    if (!(flag & 8) && !(ignored & (CZipCentralDir::checkLocalCRC | CZipCentralDir::checkLocalSizes))) {
        if (crc != m_uCrc32)
            return false;
        // A compressed size of 0 is taken as not announced and passes.
        if (Local().m_uComprSize != 0 && Local().m_uComprSize != m_uComprSize)
            return false;
        if (Local().m_uUncomprSize != m_uUncomprSize)
            return false;
    }
    return volume == storage->GetCurrentVolume();
}

// Works out both local sizes from the fixed fields and the Zip64 record. False comes only from a
// strict read of a record too short for the sizes it has to hold.
bool CZipFileHeader::ReadLocalSizes(const char* fixed, bool lenient)
{
    // Index 0 is the uncompressed size and 1 the compressed one, which is the order in the Zip64
    // record and the reverse of the fixed fields.
    const uint32_t fields[2] = {ReadUInt32(fixed + 22), ReadUInt32(fixed + 18)};
    ZIP_SIZE_TYPE* const sizes[2] = {&Local().m_uUncomprSize, &Local().m_uComprSize};
    const ZIP_SIZE_TYPE central[2] = {m_uUncomprSize, m_uComprSize};
    // Sizes whose field holds the marker without the Zip64 value it stands for.
    bool unknown[2] = {false, false};
    for (int i = 0; i < 2; ++i)
        *sizes[i] = fields[i];
    if (CZipExtraData* zip64 = Local().m_aExtraData.Lookup(CZipExtraField::headerZip64)) {
        const uint32_t length = zip64->m_data.GetSize();
        const char* values = zip64->m_data.m_pBuffer;
        const uint32_t marked = (fields[0] == kMarker32 ? 8 : 0) + (fields[1] == kMarker32 ? 8 : 0);
        // A record with both sizes is used for both, even if a fixed field does not hold the
        // marker.
        if (length >= 16) {
            *sizes[0] = ReadUInt64(values);
            *sizes[1] = ReadUInt64(values + 8);
        } else if (length >= marked) {
            // A shorter record holds, as a central one does, only the sizes
            // whose fields hold the marker; other writers read it so.
            uint32_t at = 0;
            // With only the compressed field marked and a record of 8 bytes, that size is read at
            // 0 and the uncompressed one stays as its field has it.
            for (int i = 0; i < 2; ++i) {
                if (fields[i] != kMarker32)
                    continue;
                *sizes[i] = ReadUInt64(values + at);
                at += 8;
            }
        } else if (!lenient) {
            return false;
        } else {
            // Which of the marked sizes it holds cannot be told.
            unknown[0] = fields[0] == kMarker32;
            unknown[1] = fields[1] == kMarker32;
        }
    } else {
        // Without a record the marker could be a real size. A strict read leaves it for ReadLocal
        // to compare.
        unknown[0] = fields[0] == kMarker32;
        unknown[1] = fields[1] == kMarker32;
    }
    // The local sizes only confirm the central ones, which place and bound the
    // data: leniently, a size the local header does not hold, or holds in one
    // of its two places, is the central one, as other readers take it.
    if (lenient) {
        // For example, a field of 500 with a central size of 500 but 0 in the Zip64 record ends up
        // as 500. A size that agrees in neither place is left alone, so the comparison in
        // ReadLocal can still refuse it.
        for (int i = 0; i < 2; ++i) {
            if (*sizes[i] != central[i] && (unknown[i] || fields[i] == central[i]))
                *sizes[i] = central[i];
        }
    }
    return true;
}

// Compares the descriptor with the central values. The storage must stand right behind the entry's
// data; an entry without a descriptor passes unread.
bool CZipFileHeader::CheckDataDescriptor(CZipStorage* storage) const
{
    if (!IsDataDescriptor())
        return true;
    // A Zip64 record in the local header makes the descriptor's sizes 64-bit even if the numbers
    // are small.
    bool wide = m_uComprSize >= kMarker32 || m_uUncomprSize >= kMarker32
                || Local().m_aExtraData.Lookup(CZipExtraField::headerZip64) != nullptr;
    uint32_t size = wide ? 20 : 12;
    char buffer[24];
    storage->Read(buffer, size, false);
    const char* p = buffer;
    // The signature is optional. Only when it is found are the 4 missing bytes read, so nothing
    // past a descriptor without one is touched. In the narrow form 12 bytes become 16 and the CRC
    // moves from 0 to 4.
    if (SignatureAt(buffer, CZipStorage::m_gszExtHeaderSignat)) {
        storage->Read(buffer + size, 4, false);
        p = buffer + 4;
    }
    if (ReadUInt32(p) != m_uCrc32)
        return false;
    if (wide)
        return ReadUInt64(p + 4) == m_uComprSize && ReadUInt64(p + 12) == m_uUncomprSize;
    return ReadUInt32(p + 4) == m_uComprSize && ReadUInt32(p + 8) == m_uUncomprSize;
}
