#include "ZipExtraField.h"

#include "ZipStorage.h"

CZipExtraField& CZipExtraField::operator=(const CZipExtraField& other)
{
    if (this == &other)
        return *this;
    Clear();
    for (std::size_t i = 0; i < other.GetCount(); ++i)
        m_aData.Add(new CZipExtraData(*other.GetAt(i)));
    return *this;
}

bool CZipExtraField::Read(CZipStorage* storage, uint16_t size)
{
    if (size == 0)
        return true;
    Clear();
    // Most extra fields are a few dozen bytes: read on the stack, so that
    // reading a large directory does not allocate and free a block per entry.
    char small[256];
    CZipAutoBuffer large;
    char* buffer = size <= sizeof small ? small : large.Allocate(size);
    storage->Read(buffer, size, true);
    return Parse(buffer, size);
}

bool CZipExtraField::Parse(const char* buffer, uint32_t size)
{
    Clear();
    uint32_t position = 0;
    while (position < size) {
        auto* record = new CZipExtraData;
        if (!record->Read(buffer + position, size - position)) {
            delete record;
            Clear();
            return false;
        }
        position += record->GetTotalSize();
        m_aData.Add(record);
    }
    return true;
}

void CZipExtraField::Write(char* buffer) const
{
    for (std::size_t i = 0; i < GetCount(); ++i)
        buffer += m_aData[i]->Write(buffer);
}

uint32_t CZipExtraField::GetTotalSize() const
{
    uint32_t total = 0;
    for (std::size_t i = 0; i < GetCount(); ++i)
        total += m_aData[i]->GetTotalSize();
    return total;
}

CZipExtraData* CZipExtraField::Lookup(uint16_t headerId, std::size_t& index) const
{
    for (std::size_t i = 0; i < GetCount(); ++i) {
        if (m_aData[i]->m_uHeaderID == headerId) {
            index = i;
            return m_aData[i];
        }
    }
    return nullptr;
}

CZipExtraData* CZipExtraField::Lookup(uint16_t headerId) const
{
    std::size_t index;
    return Lookup(headerId, index);
}

CZipExtraData* CZipExtraField::CreateNew(uint16_t headerId, std::size_t& index)
{
    auto* record = new CZipExtraData(headerId);
    index = m_aData.Add(record);
    return record;
}

CZipExtraData* CZipExtraField::CreateNew(uint16_t headerId)
{
    std::size_t index;
    return CreateNew(headerId, index);
}

void CZipExtraField::RemoveAt(std::size_t index)
{
    delete m_aData[index];
    m_aData.RemoveAt(index);
}

void CZipExtraField::Remove(uint16_t headerId)
{
    for (std::size_t i = GetCount(); i-- > 0;) {
        if (m_aData[i]->m_uHeaderID == headerId)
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
    for (std::size_t i = 0; i < GetCount(); ++i)
        delete m_aData[i];
    m_aData.RemoveAll();
}
