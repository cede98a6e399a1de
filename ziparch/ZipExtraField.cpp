/*
 * Keeps a header's extra-field records in one of two forms, raw bytes or unpacked objects, with
 * m_kind telling which one m_p points to. Read and Borrow check the lengths and store raw bytes,
 * while Parse and CreateNew produce objects. Find, Contains, Write and GetTotalSize work on either
 * form, but Records() converts raw bytes to objects for good, even from const methods. Clear
 * releases whatever the current form owns and has to come before new content is stored.
 */
#include "ZipExtraField.h"

#include "ZipBytes.h"
#include "ZipStorage.h"

#include <cstring>
#include <memory>

using namespace ZipArchiveLib;

CZipExtraField& CZipExtraField::operator=(const CZipExtraField& other)
{
    // Clear below would free the very records about to be copied if the field were assigned to
    // itself.
    if (this == &other)
        return *this;
    Clear();
    if (other.IsRaw()) {
        SetRaw(other.Raw(), other.m_uRawSize, false);  // a copy owns its bytes
    } else if (other.m_kind == kindRecords) {
        // After Clear this creates an empty array and switches the kind to kindRecords; each
        // record is then copied into an object of its own.
        Records_t& records = Records();
        for (CZipExtraData* record : *static_cast<Records_t*>(other.m_p))
            records.Add(new CZipExtraData(*record));
    }
    return *this;
}

bool CZipExtraField::Read(CZipStorage* storage, uint16_t size, bool keepWhole)
{
    if (size == 0)
        return true;
    Clear();
    // Most extra fields are a few dozen bytes: read on the stack, so that
    // reading a large directory does not allocate and free a block per entry.
    char small[256];
    CZipAutoBuffer large;
    // A field of 256 bytes still uses the stack buffer, one of 257 the heap. SetRaw copies the
    // bytes, so neither buffer has to outlive this call.
    char* buffer = size <= sizeof small ? small : large.Allocate(size);
    storage->Read(buffer, size, true);
    // Kept as one block of raw records: they are unpacked only if someone looks.
    const uint32_t whole = WholeSize(buffer, size);
    if (whole == size || keepWhole)
        SetRaw(buffer, uint16_t(whole), false);
    return whole == size;
}

// Walks the records by their length fields and stops at the first that does not fit. With size 20,
// a record of 8 data bytes ends at 12; if the next claims 10, it needs 14 where 8 are left, so the
// result is 12.
uint32_t CZipExtraField::WholeSize(const char* buffer, uint32_t size)
{
    uint32_t position = 0;
    while (position < size) {
        if (size - position < 4)
            break;
        uint32_t length = ReadUInt16(buffer + position + 2);
        // Comparing with what is left, not with position plus length, keeps position from passing
        // size, so the subtraction cannot wrap.
        if (length + 4 > size - position)
            break;
        position += length + 4;
    }
    return position;
}

bool CZipExtraField::Borrow(const char* buffer, uint16_t size, bool keepWhole)
{
    Clear();
    const uint32_t whole = WholeSize(buffer, size);
    if (whole == size || keepWhole)
        SetRaw(buffer, uint16_t(whole), true);
    return whole == size;
}

// Overwrites m_p without freeing it, so callers run Clear first. With size 0 the field stays
// empty.
void CZipExtraField::SetRaw(const char* buffer, uint16_t size, bool borrowed)
{
    if (!size)
        return;
    if (borrowed) {
        // The const is dropped only because m_p serves every kind; borrowed bytes are neither
        // changed nor deleted by this class.
        m_p = const_cast<char*>(buffer);
    } else {
        char* copy = new char[size];
        std::memcpy(copy, buffer, size);
        m_p = copy;
    }
    m_uRawSize = size;
    m_kind = borrowed ? kindBorrowed : kindOwned;
}

bool CZipExtraField::Parse(const char* buffer, uint32_t size)
{
    // Clearing before the check means malformed input leaves the field empty, not with its earlier
    // records.
    Clear();
    if (!IsWellFormed(buffer, size))
        return false;
    uint32_t position = 0;
    while (position < size) {
        auto* record = new CZipExtraData;
        record->Read(buffer + position, size - position);
        position += record->GetTotalSize();
        Records().Add(record);
    }
    return true;
}

// Unpacking replaces the raw form, so a pointer that Find returned into an owned block is dangling
// afterwards. An empty field becomes an empty array.
CZipExtraField::Records_t& CZipExtraField::Records() const
{
    if (m_kind == kindRecords)
        return *static_cast<Records_t*>(m_p);
    auto records = std::make_unique<Records_t>();
    if (IsRaw()) {
        // Raw records were checked when they came in, so every one fits.
        const char* buffer = Raw();
        uint32_t size = m_uRawSize;
        for (uint32_t position = 0; position < size;) {
            auto* record = new CZipExtraData;
            record->Read(buffer + position, size - position);
            position += record->GetTotalSize();
            records->Add(record);
        }
        // Freed only now that each record has copied its data out; a borrowed block stays with its
        // owner.
        if (m_kind == kindOwned)
            delete[] static_cast<char*>(m_p);
    }
    m_p = records.release();
    m_uRawSize = 0;
    m_kind = kindRecords;
    return *static_cast<Records_t*>(m_p);
}

// The buffer must have room for GetTotalSize() bytes, as no size is passed to check against.
void CZipExtraField::Write(char* buffer) const
{
    if (IsRaw()) {
        std::memcpy(buffer, Raw(), m_uRawSize);
        return;
    }
    if (m_kind == kindRecords)
        for (CZipExtraData* record : *static_cast<Records_t*>(m_p))
            buffer += record->Write(buffer);
}

uint32_t CZipExtraField::GetTotalSize() const
{
    if (IsRaw())
        return m_uRawSize;
    uint32_t total = 0;
    if (m_kind == kindRecords)
        for (CZipExtraData* record : *static_cast<Records_t*>(m_p))
            total += record->GetTotalSize();
    return total;
}

bool CZipExtraField::Contains(uint16_t headerId) const
{
    uint32_t size = 0;
    return Find(headerId, size) != nullptr;
}

const char* CZipExtraField::Find(uint16_t headerId, uint32_t& size) const
{
    if (IsRaw()) {
        const char* buffer = Raw();
        // Steps from header to header: a record at 0 with 8 data bytes puts the next at 12.
        // Testing for the 4 header bytes is enough, since raw records are stored only up to the
        // last whole one.
        for (uint32_t position = 0; position + 4 <= m_uRawSize; position += 4 + ReadUInt16(buffer + position + 2)) {
            if (ReadUInt16(buffer + position) == headerId) {
                size = ReadUInt16(buffer + position + 2);
                return buffer + position + 4;
            }
        }
        return nullptr;
    }
    if (m_kind == kindRecords)
        for (CZipExtraData* record : *static_cast<Records_t*>(m_p))
            if (record->m_uHeaderID == headerId) {
                size = record->m_data.GetSize();
                return record->m_data.m_pBuffer;
            }
    return nullptr;
}

CZipExtraData* CZipExtraField::Lookup(uint16_t headerId, std::size_t& index) const
{
    // Asking Contains first means a miss does not unpack raw records. On a miss index is left
    // unset.
    if (!Contains(headerId))
        return nullptr;
    Records_t& records = Records();
    for (std::size_t i = 0; i < records.GetSize(); ++i) {
        if (records[i]->m_uHeaderID == headerId) {
            index = i;
            return records[i];
        }
    }
    return nullptr;
}

CZipExtraData* CZipExtraField::Lookup(uint16_t headerId) const
{
    std::size_t index;
    return Lookup(headerId, index);
}

// Appends without looking for an existing record of the same id; Lookup keeps returning the first
// one. The field owns the new record and deletes it in RemoveAt or Clear.
CZipExtraData* CZipExtraField::CreateNew(uint16_t headerId, std::size_t& index)
{
    auto* record = new CZipExtraData(headerId);
    index = Records().Add(record);
    return record;
}

CZipExtraData* CZipExtraField::CreateNew(uint16_t headerId)
{
    std::size_t index;
    return CreateNew(headerId, index);
}

void CZipExtraField::RemoveAt(std::size_t index)
{
    Records_t& records = Records();
    delete records[index];
    records.RemoveAt(index);
}

void CZipExtraField::Remove(uint16_t headerId)
{
    if (!Contains(headerId))
        return;
    Records_t& records = Records();
    // Goes backwards so that a removal does not shift records still to be visited: with matches at
    // 1 and 2, 2 goes first and 1 keeps its place.
    for (std::size_t i = records.GetSize(); i-- > 0;) {
        if (records[i]->m_uHeaderID == headerId)
            RemoveAt(i);
    }
}

void CZipExtraField::RemoveInternalHeaders()
{
    Remove(headerZip64);
    Remove(headerWinZipAes);
    Remove(headerCodePage);
}

void CZipExtraField::Clear()
{
    if (m_kind == kindOwned) {
        delete[] static_cast<char*>(m_p);
    } else if (m_kind == kindRecords) {
        auto* records = static_cast<Records_t*>(m_p);
        for (CZipExtraData* record : *records)
            delete record;
        delete records;
    }
    // Back to the empty state, so a second Clear, or the destructor after it, frees nothing twice.
    m_p = nullptr;
    m_uRawSize = 0;
    m_kind = kindEmpty;
}
