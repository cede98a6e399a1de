#include "ZipFileMapping.h"

#include "ZipFile.h"

#include <sys/mman.h>

namespace ZipArchiveLib {

bool CZipFileMapping::CreateMapping(CZipFile* file)
{
    RemoveMapping();
    if (!file || file->IsClosed())
        return false;
    ZIP_FILE_USIZE length = file->GetLength();
    if (length == 0 || length > ZIP_FILE_USIZE(SIZE_MAX))
        return false;
    void* p = ::mmap(nullptr, std::size_t(length), PROT_READ | PROT_WRITE, MAP_SHARED, file->m_hFile, 0);
    if (p == MAP_FAILED)
        return false;
    m_pFileMap = static_cast<char*>(p);
    m_uSize = std::size_t(length);
    return true;
}

void CZipFileMapping::RemoveMapping()
{
    if (m_pFileMap) {
        ::munmap(m_pFileMap, m_uSize);
        m_pFileMap = nullptr;
        m_uSize = 0;
    }
}

}  // namespace ZipArchiveLib
