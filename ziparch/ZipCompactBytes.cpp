/*
 * Tells owned blocks from borrowed ones by the top bit of the length prefix, which is why sizes
 * must stay below 0x80000000. Assign sets the bit and Borrow leaves it clear; Release frees the
 * block only where it is set, and GetSize masks it off.
 */
#include "ZipCompactBytes.h"

#include <cstring>
#include <stdexcept>

namespace {

const uint32_t kOwned = 0x80000000u;

}  // namespace

CZipCompactBytes& CZipCompactBytes::operator=(const CZipCompactBytes& other)
{
    if (this != &other)
        Assign(other.GetBuffer(), other.GetSize());
    return *this;
}

void CZipCompactBytes::Assign(const char* data, std::size_t size)
{
    if (size >= kOwned)
        throw std::length_error("bytes too long");
    // Copied first: data may be this object's own bytes.
    char* block = nullptr;
    if (size) {
        block = new char[prefixSize + size + 1];
        // Five bytes give the prefix 0x80000005 in a block of 4 + 5 + 1 = 10 bytes; the closing
        // zero is not counted.
        uint32_t prefix = uint32_t(size) | kOwned;
        std::memcpy(block, &prefix, prefixSize);
        std::memcpy(block + prefixSize, data, size);
        block[prefixSize + size] = 0;
    }
    Release();
    m_p = block;
}

void CZipCompactBytes::Borrow(char* block, uint32_t size)
{
    Release();
    if (!size)
        return;
    if (size >= kOwned)
        throw std::length_error("bytes too long");
    std::memcpy(block, &size, prefixSize);
    m_p = block;
}

void CZipCompactBytes::Release()
{
    if (m_p && (Prefix() & kOwned))
        delete[] m_p;
    m_p = nullptr;
}

uint32_t CZipCompactBytes::Prefix() const
{
    uint32_t prefix;
    // Copied out because a borrowed block need not be aligned for uint32_t.
    std::memcpy(&prefix, m_p, prefixSize);
    return prefix;
}

uint32_t CZipCompactBytes::GetSize() const
{
    return m_p ? Prefix() & ~kOwned : 0;
}

bool CZipCompactBytes::IsBorrowed() const
{
    return m_p && !(Prefix() & kOwned);
}
