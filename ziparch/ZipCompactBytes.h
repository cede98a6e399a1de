#pragma once
// A name or comment of a header in one pointer: the length stands in front of
// the bytes. A large directory holds a million headers, and every byte of one
// is a megabyte. The bytes are borrowed from the directory's store or owned.

#include <cstddef>
#include <cstdint>

class CZipCompactBytes {
public:
    enum : uint32_t { prefixSize = 4 };

    CZipCompactBytes() = default;
    CZipCompactBytes(const CZipCompactBytes& other) { *this = other; }
    // A copy owns its bytes.
    CZipCompactBytes& operator=(const CZipCompactBytes& other);
    ~CZipCompactBytes() { Release(); }

    // Owns a copy of size bytes (no bytes: empty).
    void Assign(const char* data, std::size_t size);
    // Borrows a block of prefixSize + size bytes that outlives this one; the size
    // is written in front, the bytes go after it (GetBuffer).
    void Borrow(char* block, uint32_t size);
    void Release();

    uint32_t GetSize() const;
    bool IsAllocated() const { return m_p != nullptr; }
    bool IsBorrowed() const;
    char* GetBuffer() { return m_p ? m_p + prefixSize : nullptr; }
    const char* GetBuffer() const { return m_p ? m_p + prefixSize : nullptr; }

private:
    uint32_t Prefix() const;
    // The prefix: the size, and the top bit for bytes of one's own.
    char* m_p = nullptr;
};
