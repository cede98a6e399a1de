/*
 * Turns one extra-field record into an object and back: a 16-bit id, a 16-bit data length, then
 * the data.
 */
#include "ZipExtraData.h"

#include "ZipBytes.h"

#include <cstring>

using namespace ZipArchiveLib;

CZipExtraData::~CZipExtraData() = default;

bool CZipExtraData::Read(const char* buffer, uint32_t size)
{
    if (size < 4)
        return false;
    m_uHeaderID = ReadUInt16(buffer);
    uint16_t length = ReadUInt16(buffer + 2);
    // A record claiming 10 data bytes needs a size of 14 or more; the id is already overwritten on
    // failure.
    if (uint32_t(length) + 4 > size)
        return false;
    m_data.Allocate(length);
    if (length)
        std::memcpy(m_data.m_pBuffer, buffer + 4, length);
    return true;
}

uint32_t CZipExtraData::Write(char* buffer) const
{
    WriteUInt16(buffer, m_uHeaderID);
    WriteUInt16(buffer + 2, uint16_t(m_data.GetSize()));
    if (m_data.GetSize())
        std::memcpy(buffer + 4, m_data.m_pBuffer, m_data.GetSize());
    return GetTotalSize();
}
