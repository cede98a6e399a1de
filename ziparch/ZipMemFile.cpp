#include "ZipMemFile.h"

#include "ZipException.h"

#include <cstdlib>
#include <cstring>

CZipMemFile::CZipMemFile(long growStep)
    : m_nGrowBy(growStep > 0 && uint64_t(growStep) <= 0xFFFFFFFFu ? uint32_t(growStep) : 0)
{
}

CZipMemFile::~CZipMemFile()
{
    Close();
}

void CZipMemFile::Close()
{
    if (m_bAutoDelete)
        std::free(m_lpBuf);
    m_nGrowBy = 0;
    m_nPos = 0;
    m_nBufSize = 0;
    m_nDataSize = 0;
    m_lpBuf = nullptr;
}

void CZipMemFile::Grow(uint64_t needed)
{
    if (m_nBufSize >= needed)
        return;
    if (needed > 0xFFFFFFFFu || m_nGrowBy == 0)
        CZipException::Throw(CZipException::memError);
    uint64_t size = m_nBufSize;
    // Whole steps at once, without looping step by step over large sizes.
    uint64_t steps = (needed - size + m_nGrowBy - 1) / m_nGrowBy;
    size += steps * m_nGrowBy;
    if (size > 0xFFFFFFFFu)
        size = 0xFFFFFFFFu;
    void* p = std::realloc(m_lpBuf, std::size_t(size));
    if (!p)
        CZipException::Throw(CZipException::memError);
    m_lpBuf = static_cast<unsigned char*>(p);
    m_nBufSize = uint32_t(size);
}

ZIP_FILE_USIZE CZipMemFile::Seek(ZIP_FILE_SIZE offset, int origin)
{
    int64_t target;
    if (origin == begin) {
        if (offset < 0)
            CZipException::Throw(CZipException::memError);
        target = offset;
    } else if (origin == current) {
        if (offset < 0 && uint64_t(-offset) > m_nPos)
            CZipException::Throw(CZipException::memError);
        target = int64_t(m_nPos) + offset;
    } else if (origin == end) {
        if (offset < 0 && uint64_t(-offset) > m_nDataSize)
            CZipException::Throw(CZipException::memError);
        target = int64_t(m_nDataSize) + offset;
    } else {
        return m_nPos;
    }
    if (target > int64_t(0xFFFFFFFFu))
        CZipException::Throw(CZipException::memError);
    if (uint64_t(target) > m_nDataSize)
        Grow(uint64_t(target));
    m_nPos = uint32_t(target);
    return m_nPos;
}

void CZipMemFile::SetLength(ZIP_FILE_USIZE length)
{
    if (length > 0xFFFFFFFFu)
        CZipException::Throw(CZipException::memError);
    if (m_nBufSize >= length)
        m_nPos = uint32_t(length);
    else
        Grow(length);
    m_nDataSize = uint32_t(length);
}

unsigned int CZipMemFile::Read(void* buffer, unsigned int count)
{
    if (m_nPos >= m_nDataSize || count == 0)
        return 0;
    uint32_t n = std::min<uint32_t>(count, m_nDataSize - m_nPos);
    std::memcpy(buffer, m_lpBuf + m_nPos, n);
    m_nPos += n;
    return n;
}

void CZipMemFile::Write(const void* buffer, unsigned int count)
{
    if (count == 0)
        return;
    uint64_t end = uint64_t(m_nPos) + count;
    Grow(end);
    std::memcpy(m_lpBuf + m_nPos, buffer, count);
    m_nPos = uint32_t(end);
    if (m_nPos > m_nDataSize)
        m_nDataSize = m_nPos;
}
