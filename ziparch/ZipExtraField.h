#pragma once
// An ordered set of extra-field records of one header.

#include "ZipCollections.h"
#include "ZipExtraData.h"

#include <cstdint>

class CZipStorage;

class CZipExtraField {
public:
    enum : uint16_t { headerZip64 = 0x0001, headerWinZipAes = 0x9901, headerCodePage = 0x5A4C };

    CZipExtraField() = default;
    CZipExtraField(const CZipExtraField& other) { *this = other; }
    CZipExtraField& operator=(const CZipExtraField& other);
    ~CZipExtraField() { Clear(); }

    // Reads size bytes from the storage; false when the records are malformed.
    bool Read(CZipStorage* storage, uint16_t size);
    // Parses records from memory; false when they are malformed.
    bool Parse(const char* buffer, uint32_t size);
    void Write(char* buffer) const;
    uint32_t GetTotalSize() const;
    CZipExtraData* Lookup(uint16_t headerId, std::size_t& index) const;
    CZipExtraData* Lookup(uint16_t headerId) const;
    CZipExtraData* CreateNew(uint16_t headerId, std::size_t& index);
    CZipExtraData* CreateNew(uint16_t headerId);
    void RemoveAt(std::size_t index);
    void Remove(uint16_t headerId);
    void RemoveInternalHeaders();
    void Clear();
    std::size_t GetCount() const { return m_aData.GetSize(); }
    CZipExtraData* GetAt(std::size_t index) const { return m_aData[index]; }
    bool Validate() const { return GetTotalSize() <= 0xFFFF; }

private:
    CZipArray<CZipExtraData*> m_aData;
};
