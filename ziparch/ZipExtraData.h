#pragma once
// One record of an extra field: a header id and its data.

#include "ZipAutoBuffer.h"

#include <cstdint>

class CZipExtraData {
public:
    CZipExtraData() = default;
    explicit CZipExtraData(uint16_t headerId) : m_uHeaderID(headerId) {}
    ~CZipExtraData();

    // Parses one record from the bytes; false when it does not fit.
    bool Read(const char* buffer, uint32_t size);
    // Writes the record (header and data); returns the bytes written.
    uint32_t Write(char* buffer) const;
    uint32_t GetTotalSize() const { return 4 + m_data.GetSize(); }
    uint16_t GetHeaderID() const { return m_uHeaderID; }

    CZipAutoBuffer m_data;
    uint16_t m_uHeaderID = 0;
};
