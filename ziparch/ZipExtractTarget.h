#pragma once
// Extraction that never writes outside its destination folder: names are checked
// component by component, folders are entered without following links, and a file
// replaces an existing one only once it is complete.

#include <sys/types.h>
#include "ZipString.h"

#include <vector>

namespace ZipArchiveLib {

class CExtractDestination {
public:
    // Opens the destination folder, creating it and its parents when missing.
    explicit CExtractDestination(const char* folder);
    ~CExtractDestination();
    CExtractDestination(const CExtractDestination&) = delete;
    CExtractDestination& operator=(const CExtractDestination&) = delete;

    const CZipString& GetPath() const { return m_path; }
    // The components of a relative name; throws cause 125 for "..", or a NUL byte.
    static std::vector<CZipString> Split(const CZipString& relative, const char* displayPath);
    // The folder made of the first count components, created where missing; throws cause 125
    // where a component is a symbolic link. The descriptor stays owned by the destination: the
    // last folder is kept open, since entries come folder by folder.
    int Folder(const std::vector<CZipString>& parts, std::size_t count, const char* displayPath);

private:
    CZipString m_path;
    int m_fd = -1;
    CZipString m_lastKey;
    int m_lastFd = -1;
};

class CExtractTarget {
public:
    // Creates the file name in the folder (owned by the caller, kept open meanwhile),
    // under its own name with `mode` (private until finished where that is 0600).
    // With newName, an item of that name is left as it is: the system error EEXIST
    // is thrown.
    CExtractTarget(int folder, const CZipString& name, const char* displayPath, bool newName = false,
                   mode_t mode = 0600);
    // Whether the file was made under its own name with the mode asked.
    bool MadeWithMode() const { return m_temporary.empty(); }
    ~CExtractTarget();
    CExtractTarget(const CExtractTarget&) = delete;
    CExtractTarget& operator=(const CExtractTarget&) = delete;

    int Descriptor() const { return m_fd; }
    // Closes the file and gives it its final name.
    void Commit();
    // Closes and removes the file; nothing that existed before is touched.
    void Discard();

private:
    int m_folder;
    int m_fd = -1;
    CZipString m_name;
    CZipString m_temporary;  // set while an existing file waits to be replaced
    CZipString m_display;
    bool m_done = false;
};

}  // namespace ZipArchiveLib
