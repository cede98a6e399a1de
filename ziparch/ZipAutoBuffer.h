#pragma once
// Owned byte buffer of a fixed, explicitly allocated size.

#include <cstdint>

class CZipAutoBuffer {
public:
    CZipAutoBuffer() = default;
    explicit CZipAutoBuffer(uint32_t size, bool zero = false) { Allocate(size, zero); }
    CZipAutoBuffer(const CZipAutoBuffer& other);
    CZipAutoBuffer& operator=(const CZipAutoBuffer& other);
    virtual ~CZipAutoBuffer();

    char* Allocate(uint32_t size, bool zero = false);
    void Release();

    uint32_t GetSize() const { return m_iSize; }
    bool IsAllocated() const { return m_pBuffer != nullptr; }
    char* GetBuffer() { return m_pBuffer; }
    const char* GetBuffer() const { return m_pBuffer; }
    operator char*() { return m_pBuffer; }
    operator const char*() const { return m_pBuffer; }

    char* m_pBuffer = nullptr;
    uint32_t m_iSize = 0;
};
