#pragma once
// A whole archive file mapped into memory for rewriting it in place.

#include <cstddef>

class CZipFile;

namespace ZipArchiveLib {

class CZipFileMapping {
public:
    CZipFileMapping() = default;
    ~CZipFileMapping() { RemoveMapping(); }
    CZipFileMapping(const CZipFileMapping&) = delete;
    CZipFileMapping& operator=(const CZipFileMapping&) = delete;

    bool CreateMapping(CZipFile* file);
    void RemoveMapping();
    char* GetMappedMemory() { return m_pFileMap; }
    std::size_t GetSize() const { return m_uSize; }

private:
    char* m_pFileMap = nullptr;
    std::size_t m_uSize = 0;
};

}  // namespace ZipArchiveLib
