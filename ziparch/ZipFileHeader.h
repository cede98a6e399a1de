#pragma once
// One entry: its central-header values, the sizes its local header announced,
// name, comment and extra fields, and the reading and writing of its records.

#include "ZipAutoBuffer.h"
#include "ZipCompactBytes.h"
#include "ZipExtraField.h"
#include "ZipString.h"
#include "ZipStringStoreSettings.h"
#include "ZipTypes.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

class CZipStorage;
class CZipCentralDir;

// What an entry's local header announced or will announce. Only an entry
// being read or written needs it, so a directory's headers do not carry it.
struct CZipLocalHeaderState {
    ZIP_SIZE_TYPE m_uComprSize = 0;
    ZIP_SIZE_TYPE m_uUncomprSize = 0;
    CZipExtraField m_aExtraData;
    uint16_t m_uFileNameSize = 0;
    uint16_t m_uFlag = 0;  // the local header's own flags, as read
};

// Encryption method of an entry.
enum ZipEncryptionMethod : uint8_t {
    encStandard = 0,
    encWinZipAes128 = 1,
    encWinZipAes192 = 2,
    encWinZipAes256 = 3,
    encNone = 255,
};

class CZipFileHeader {
public:
    static const char m_gszSignature[4];
    static const char m_gszLocalSignature[4];
    enum : uint16_t { methodWinZipAes = 99 };
    enum : uint32_t { centralHeaderSize = 46, localHeaderSize = 30 };

    CZipFileHeader();
    CZipFileHeader(const CZipFileHeader& other) { *this = other; }
    CZipFileHeader& operator=(const CZipFileHeader& other);
    ~CZipFileHeader();

    // Name and comment, as bytes.
    void SetFileName(const char* name);
    CZipString GetFileName(bool clearBuffer = true) const;
    // The name as a string without copying it; valid until the name changes.
    const CZipString& GetFileNameRef() const;
    void PrepareFileName() const;
    void ClearFileName();
    uint32_t PredictFileNameSize() const;
    // The name an Info-ZIP Unicode Path record (0x7075) of the central extra
    // field gives the entry, as UTF-8 bytes: only where the name is not
    // flagged as UTF-8 and the record describes it (version 1, the CRC-32 of
    // the stored name), as other readers take it. Null otherwise.
    const char* GetUnicodePath(uint32_t& size) const;
    // The name as people read it: the Unicode path where there is one, else
    // the stored name; a backslash as "/".
    CZipString GetShownFileName() const;
    void SetComment(const char* comment);
    CZipString GetComment() const;

    // Sizes.
    ZIP_SIZE_TYPE GetDataSize(bool local = false, bool real = true) const;
    uint32_t GetEncryptedInfoSize() const;
    static uint32_t GetEncryptedInfoSize(int encryptionMethod);
    uint32_t GetLocalSize(bool real) const;
    uint32_t GetSize() const;
    uint32_t GetDataDescriptorSize(bool withSignature) const;
    uint32_t GetDataDescriptorSize(const CZipStorage* storage) const;
    bool NeedsDataDescriptor() const;
    bool NeedsSignatureInDataDescriptor(const CZipStorage* storage) const;
    bool IsDataDescriptor() const { return (m_uFlag & 8) != 0; }
    bool IsEncrypted() const { return m_uEncryptionMethod != encNone; }
    bool IsWinZipAesEncryption() const { return m_uEncryptionMethod >= encWinZipAes128 && m_uEncryptionMethod <= encWinZipAes256; }
    int GetCompressionLevel() const;
    void UpdateCrc32Handling();
    bool CheckLengths(bool local) const;

    // Host system, attributes and time.
    int GetSystemCompatibility() const { return m_iSystemCompatibility; }
    void SetSystemCompatibility(int system) { m_iSystemCompatibility = uint8_t(system); }
    uint32_t GetSystemAttr() const;
    void SetSystemAttr(uint32_t attributes);
    // A name that ends in a separator is a folder, whatever the attributes say.
    bool IsDirectory() const;
    static bool NameMarksDirectory(const char* name, std::size_t size);
    // Whether the attributes alone make an entry a directory, as GetSystemAttr
    // reads them: 1 or 0, or -1 when its name decides.
    static int DirectoryByAttributes(uint32_t externalAttr, int system);
    time_t GetTime() const;
    void SetTime(const time_t& time);

    // Record helpers.
    void WriteCrc32(char* buffer) const;
    void GetCrcAndSizes(char* buffer) const;
    void WriteSmallDataDescriptor(char* buffer, bool local = true) const;
    static void MarkSizesInZip64(char* sizes);
    static bool VerifySignature(const char* buffer);

    // Record I/O.
    // A copy (packed bytes taken over as they are) may be of any method.
    void PrepareData(int level, bool segmented, bool copy = false);
    void WriteLocal(CZipStorage* storage);
    void UpdateLocalHeader(CZipStorage* storage);
    void WriteDataDescriptor(CZipStorage* storage);
    void OnNewFileClose(CZipStorage* storage);
    uint32_t Write(CZipStorage* storage);
    bool Read(CZipCentralDir& centralDir, bool readSignature);
    // The same from a whole record in memory, signature first; the caller has
    // made sure that the sizes it announces lie within the bytes given.
    bool ReadFrom(CZipCentralDir& centralDir, const char* record);
    // The size of the record starting at fixed, which holds its first 46 bytes.
    static uint32_t RecordSize(const char* fixed);
    bool ReadLocal(CZipCentralDir& centralDir, bool anyMethod = false);
    bool CheckDataDescriptor(CZipStorage* storage) const;

    // The AES record (0x9901) of the central or local extra field.
    bool ReadWinZipAesExtra(CZipExtraField& field, bool local);
    void WriteWinZipAesExtra(CZipExtraField& field) const;

    // The name as the directory's index compares it, a C string: the stored bytes
    // where they need no change, else the converted name.
    const char* IndexName() const;
    // The name's bytes in the directory's store when the index can compare them
    // as they are; null otherwise.
    const char* StoredIndexName() const;

    const CZipStringStoreSettings& GetStringStoreSettings() const { return m_stringSettings; }
    void SetStringStoreSettings(const CZipStringStoreSettings& settings) { m_stringSettings = settings; }

    // The local header's values, made when first written to; an entry that has
    // none reads as zero sizes, no extra field and no name.
    CZipLocalHeaderState& Local();
    const CZipLocalHeaderState& Local() const;
    bool HasLocal() const { return m_pLocal != nullptr; }
    // Drops the local header's values (after an entry was read), keeping a
    // block to reuse in spare when one is given.
    void ReleaseLocal(std::unique_ptr<CZipLocalHeaderState>* spare = nullptr);
    // Takes spare as the local header's values, or a new block when it is empty.
    void AdoptLocal(std::unique_ptr<CZipLocalHeaderState>& spare);

    // Ordered by size: a large directory holds a million of these.
    ZIP_SIZE_TYPE m_uComprSize = 0;
    ZIP_SIZE_TYPE m_uUncomprSize = 0;
    ZIP_SIZE_TYPE m_uOffset = 0;
    std::unique_ptr<CZipLocalHeaderState> m_pLocal;
    CZipExtraField m_aCentralExtraData;
    // A header read from a central directory borrows its name, comment and extra
    // field from the directory's store.
    mutable CZipCompactBytes m_pszFileNameBuffer;
    mutable std::unique_ptr<CZipString> m_pszFileName;
    CZipCompactBytes m_pszComment;
    CZipStringStoreSettings m_stringSettings;
    uint32_t m_uCrc32 = 0;
    uint32_t m_uExternalAttr = 0;
    ZIP_VOLUME_TYPE m_uVolumeStart = 0;
    uint16_t m_uVersionNeeded = 0;
    uint16_t m_uFlag = 0;
    uint16_t m_uMethod = 8;
    uint16_t m_uModTime = 0;
    uint16_t m_uModDate = 0;
    uint16_t m_uInternalAttr = 0;
    uint8_t m_uVersionMadeBy = 0;
    uint8_t m_iSystemCompatibility = 0;
    uint8_t m_uEncryptionMethod = encNone;
    // Bits, so that a header fits in 112 bytes.
    bool m_bIgnoreCrc32 : 1 = false;  // the entry stores 0 instead of its CRC
    bool m_bInStore : 1 = false;      // placed in a directory's store, not on the heap
    // Its data would overlap another entry's or run into the directory, or its
    // record cannot be read whole (m_bRecordDamaged): a lenient read keeps the
    // archive and refuses only this entry.
    bool m_bRefused : 1 = false;
    // Of a refused entry: a Zip64 field it needs for its sizes, place or
    // volume cannot be read, so that the values above are not its own.
    bool m_bRecordDamaged : 1 = false;

private:
    bool NeedsZip64Central() const;
    void AddCentralZip64(CZipExtraField& field) const;
    bool ReadCentralZip64();
    // The local sizes, from the fields of the local header's fixed part and
    // its Zip64 record; false where they cannot be read (strictly).
    bool ReadLocalSizes(const char* fixed, bool lenient);
    // Whether a field holds the marker whose value a central Zip64 record gives.
    bool NeedsZip64Values() const;
    // The central record after its fixed part came in buffer: fetch(out, size)
    // gives the bytes that follow and answers how many it gave; with out null,
    // how many of size it would give.
    template <class Fetch>
    bool ReadRecord(CZipCentralDir& centralDir, const char* buffer, Fetch fetch);
    bool ReadCodePageExtra();
    void WriteCodePageExtra(CZipExtraField& field) const;
    void ConvertFileNameFromBytes() const;
    bool NameEndsWithSeparator() const;
    CZipString NameFromBytes() const;
    ZIP_SIZE_TYPE GetLocalDataSizeWithEncryption() const;
    friend class CZipCentralDir;
};
