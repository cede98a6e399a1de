/*
 * Holds a block of bytes that is either owned or borrowed; m_bBorrowed decides whether Release
 * frees it. Copying duplicates the bytes, so the copy owns its block.
 */
#include "ZipAutoBuffer.h"

#include <cstring>

CZipAutoBuffer::CZipAutoBuffer(const CZipAutoBuffer& other)
{
    *this = other;
}

CZipAutoBuffer& CZipAutoBuffer::operator=(const CZipAutoBuffer& other)
{
    if (this == &other)
        return *this;
    Release();
    if (other.m_iSize) {
        Allocate(other.m_iSize);
        std::memcpy(m_pBuffer, other.m_pBuffer, other.m_iSize);
    }
    return *this;
}

CZipAutoBuffer::~CZipAutoBuffer()
{
    Release();
}

char* CZipAutoBuffer::Allocate(uint32_t size, bool zero)
{
    // An owned block of the same size is reused with its old contents; a borrowed one is replaced,
    // never written to.
    if (size != m_iSize || m_bBorrowed) {
        Release();
        if (size) {
            m_pBuffer = new char[size];
            m_iSize = size;
        }
    }
    if (zero && m_pBuffer)
        std::memset(m_pBuffer, 0, m_iSize);
    return m_pBuffer;
}

void CZipAutoBuffer::Release()
{
    if (!m_bBorrowed)
        delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_iSize = 0;
    m_bBorrowed = false;
}

void CZipAutoBuffer::Borrow(const char* data, uint32_t size)
{
    Release();
    if (!size)
        return;
    // The lender must outlive this use.
    m_pBuffer = const_cast<char*>(data);
    m_iSize = size;
    m_bBorrowed = true;
}
