#pragma once
// One path split into folder, title and extension.

#include "ZipString.h"

class CZipPathComponent {
public:
    static const char m_cSeparator = '/';

    CZipPathComponent() = default;
    explicit CZipPathComponent(const char* path) { SetFullPath(path); }
    virtual ~CZipPathComponent();

    void SetFullPath(const char* path);
    CZipString GetFileTitle() const { return m_szFileTitle; }
    CZipString GetFileExt() const { return m_szFileExt; }
    CZipString GetFileDrive() const { return m_szDrive; }
    CZipString GetFileDir() const { return m_szDirectory; }
    CZipString GetFileName() const;
    CZipString GetFilePath() const;
    CZipString GetNoDrive() const;
    CZipString GetFullPath() const;
    void SetExtension(const char* extension);
    void SetFileTitle(const char* title) { m_szFileTitle = title; }

    static bool HasEndingSeparator(const CZipString& path);
    static void AppendSeparator(CZipString& path);
    static void RemoveSeparators(CZipString& path) { path.TrimRight("\\/"); }
    static bool IsSeparator(char c) { return c == '/' || c == '\\'; }

protected:
    CZipString m_szDirectory;
    CZipString m_szFileTitle;
    CZipString m_szFileExt;
    CZipString m_szDrive;
    CZipString m_szPrefix;
};
