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
    if (size != m_iSize) {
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
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_iSize = 0;
}
