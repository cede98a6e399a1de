#pragma once
// Byte buffer of a fixed, explicitly allocated size. It may also borrow bytes
// that live elsewhere (the central directory's name store): borrowed bytes are
// read only, never freed, and a copy or a new allocation makes them its own.

#include <cstdint>

class CZipAutoBuffer {
public:
    CZipAutoBuffer() = default;
    explicit CZipAutoBuffer(uint32_t size, bool zero = false) { Allocate(size, zero); }
    CZipAutoBuffer(const CZipAutoBuffer& other);
    CZipAutoBuffer& operator=(const CZipAutoBuffer& other);
    ~CZipAutoBuffer();

    char* Allocate(uint32_t size, bool zero = false);
    void Release();
    // Refers to size bytes at data without copying them; they must outlive this buffer.
    void Borrow(const char* data, uint32_t size);
    bool IsBorrowed() const { return m_bBorrowed; }

    uint32_t GetSize() const { return m_iSize; }
    bool IsAllocated() const { return m_pBuffer != nullptr; }
    char* GetBuffer() { return m_pBuffer; }
    const char* GetBuffer() const { return m_pBuffer; }
    operator char*() { return m_pBuffer; }
    operator const char*() const { return m_pBuffer; }

    char* m_pBuffer = nullptr;
    uint32_t m_iSize = 0;
    bool m_bBorrowed = false;
};
