#include "ZipPathComponent.h"

#include <cctype>

CZipPathComponent::~CZipPathComponent() = default;

void CZipPathComponent::SetFullPath(const char* fullPath)
{
    CZipString path(fullPath);
    static const char prefix[] = "\\\\?\\unc\\";
    std::size_t count = 0;
    while (count < 8 && count < path.size() && std::tolower(static_cast<unsigned char>(path[count])) == prefix[count])
        ++count;
    m_szPrefix.Empty();
    if (count == 2 || count == 4 || count == 8) {
        m_szPrefix = path.Left(count);
        path = path.Mid(count);
    }
    m_szDirectory.Empty();
    m_szFileTitle.Empty();
    m_szFileExt.Empty();
    m_szDrive.Empty();

    CZipString name;
    std::size_t slash = path.rfind(m_cSeparator);
    if (slash == CZipString::npos) {
        name = path;
    } else {
        m_szDirectory = path.Left(slash);
        name = path.Mid(slash + 1);
    }
    std::size_t dot = name.rfind('.');
    if (dot == CZipString::npos) {
        m_szFileTitle = name;
    } else {
        m_szFileTitle = name.Left(dot);
        m_szFileExt = name.Mid(dot + 1);
    }
}

CZipString CZipPathComponent::GetFileName() const
{
    CZipString name = m_szFileTitle;
    if (!m_szFileExt.empty()) {
        name += '.';
        name += m_szFileExt;
    }
    return name;
}

CZipString CZipPathComponent::GetFilePath() const
{
    CZipString path = m_szPrefix + m_szDrive;
    if (!m_szDrive.empty() && !m_szDirectory.empty())
        path += m_cSeparator;
    path += m_szDirectory;
    return path;
}

CZipString CZipPathComponent::GetNoDrive() const
{
    CZipString path = m_szDirectory;
    CZipString name = GetFileName();
    if (!path.empty() && !name.empty())
        path += m_cSeparator;
    return path + name;
}

CZipString CZipPathComponent::GetFullPath() const
{
    CZipString path = GetFilePath();
    CZipString name = GetFileName();
    if (!name.empty()) {
        path += m_cSeparator;
        path += name;
    }
    return path;
}

void CZipPathComponent::SetExtension(const char* extension)
{
    m_szFileExt = extension;
    m_szFileExt.TrimLeft('.');
}

bool CZipPathComponent::HasEndingSeparator(const CZipString& path)
{
    return !path.empty() && IsSeparator(path.back());
}

void CZipPathComponent::AppendSeparator(CZipString& path)
{
    RemoveSeparators(path);
    path += m_cSeparator;
}
