#pragma once
// Breadth-first folder walk with a filter, used to add whole folder trees.

#include "ZipString.h"
#include "ZipTypes.h"

#include <cstdint>
#include <ctime>

namespace ZipArchiveLib {

struct CFileInfo {
    ZIP_FILE_USIZE m_uSize = 0;
    uint32_t m_uAttributes = 0;  // plain POSIX mode, not shifted
    time_t m_tCreationTime = 0;
    time_t m_tModificationTime = 0;
    time_t m_tLastAccessTime = 0;

    bool IsDirectory() const;
};

class CFileFilter {
public:
    explicit CFileFilter(bool inverted = false) : m_bInverted(inverted) {}
    virtual ~CFileFilter();

    // Whether the filter has a say about this item at all.
    virtual bool HandlesFile(const CFileInfo& info);
    virtual bool Accept(const char* parentDir, const char* name, const CFileInfo& info);
    // True when Accept already takes the inversion flag into account.
    virtual bool HandlesInversion() const { return false; }

    bool Evaluate(const char* parentDir, const char* name, const CFileInfo& info);

    bool m_bInverted;
};

class CDirEnumerator {
public:
    CDirEnumerator(const char* directory, bool recursive = true);
    virtual ~CDirEnumerator();

    bool Start(CFileFilter& filter);
    static bool IsDots(const char* name);

    const CZipString& GetCurrentDirectory() const { return m_szCurrentDirectory; }

protected:
    virtual bool Process(const char* path, const CFileInfo& info) = 0;
    virtual void OnEnumerationBegin() {}
    virtual void OnEnumerationEnd(bool result) { (void)result; }
    virtual void EnterDirectory() {}
    virtual void ExitDirectory() {}

private:
    CZipString m_szDirectory;
    bool m_bRecursive;
    CZipString m_szCurrentDirectory;
};

}  // namespace ZipArchiveLib
