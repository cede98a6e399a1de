#pragma once
// An ordered set of extra-field records of one header. Records read from an archive
// stay as the raw bytes they came in (a central directory's borrowed from its store,
// a local header's in one block) until something asks for them one by one: most are
// never looked at, and a large directory should not cost a heap object per record.

#include "ZipAutoBuffer.h"
#include "ZipCollections.h"
#include "ZipExtraData.h"

#include <cstdint>

class CZipStorage;

class CZipExtraField {
public:
    enum : uint16_t {
        headerZip64 = 0x0001,
        headerWinZipAes = 0x9901,
        headerCodePage = 0x5A4C,
        headerUnicodePath = 0x7075,  // Info-ZIP's: the name in UTF-8 beside one in another code page
    };

    CZipExtraField() = default;
    CZipExtraField(const CZipExtraField& other) { *this = other; }
    CZipExtraField& operator=(const CZipExtraField& other);
    ~CZipExtraField() { Clear(); }

    // Reads size bytes from the storage; false when the records are malformed.
    // With keepWhole, a malformed field keeps the records before the one that
    // lies (a lenient read passes over the rest); otherwise nothing.
    bool Read(CZipStorage* storage, uint16_t size, bool keepWhole = false);
    // Parses records from memory; false when they are malformed.
    bool Parse(const char* buffer, uint32_t size);
    // Takes well-formed records as raw bytes that outlive this field, without parsing
    // them; false when they are malformed, keeping what Read keeps.
    bool Borrow(const char* buffer, uint16_t size, bool keepWhole = false);
    // True when the records are well formed: each one's length fits in what is left.
    static bool IsWellFormed(const char* buffer, uint32_t size) { return WholeSize(buffer, size) == size; }
    // The length of the records at the start that are whole.
    static uint32_t WholeSize(const char* buffer, uint32_t size);
    void Write(char* buffer) const;
    uint32_t GetTotalSize() const;
    // Whether a record with the id is there, without unpacking raw records.
    bool Contains(uint16_t headerId) const;
    // The data of the first record with the id and its size, without unpacking
    // raw records; null when there is none.
    const char* Find(uint16_t headerId, uint32_t& size) const;
    CZipExtraData* Lookup(uint16_t headerId, std::size_t& index) const;
    CZipExtraData* Lookup(uint16_t headerId) const;
    CZipExtraData* CreateNew(uint16_t headerId, std::size_t& index);
    CZipExtraData* CreateNew(uint16_t headerId);
    void RemoveAt(std::size_t index);
    void Remove(uint16_t headerId);
    void RemoveInternalHeaders();
    void Clear();
    std::size_t GetCount() const { return m_kind == kindEmpty ? 0 : Records().GetSize(); }
    CZipExtraData* GetAt(std::size_t index) const { return Records()[index]; }
    bool Validate() const { return GetTotalSize() <= 0xFFFF; }

private:
    typedef CZipArray<CZipExtraData*> Records_t;
    enum Kind : uint8_t { kindEmpty, kindBorrowed, kindOwned, kindRecords };

    // The records as objects, unpacking raw ones first.
    Records_t& Records() const;
    void SetRaw(const char* buffer, uint16_t size, bool borrowed);
    const char* Raw() const { return static_cast<const char*>(m_p); }
    bool IsRaw() const { return m_kind == kindBorrowed || m_kind == kindOwned; }

    // Sixteen bytes, as every header of a large directory has two of these:
    // raw bytes (borrowed or owned) or the unpacked records, by m_kind.
    mutable void* m_p = nullptr;
    mutable uint16_t m_uRawSize = 0;
    mutable Kind m_kind = kindEmpty;
};
