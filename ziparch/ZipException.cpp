/*
 * Builds the library's exceptions and turns their numbers into text. A cause is either a system
 * error number below genericError or one of the engine's own; ThrowSystem also keeps the full
 * system number in m_iSystemError. GetErrorDescription prefers that number, otherwise looks the
 * cause up in the two tables and falls back on errno, and GetErrorMessage copies the result into a
 * caller's buffer.
 */
#include "ZipException.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

CZipException::CZipException(int cause, const char* fileName)
    : m_szFileName(fileName), m_iCause(cause)
{
}

CZipException::~CZipException() = default;

void CZipException::Throw(int cause, const char* fileName)
{
    throw CZipException(cause, fileName);
}

void CZipException::ThrowSystem(int errorNumber, const char* fileName)
{
    // Becomes EIO because 0 in m_iSystemError means that no system error was captured.
    if (errorNumber <= 0)
        errorNumber = EIO;
    // A system number from genericError upwards could be taken for an engine cause, so the cause
    // becomes genericError and the number itself is kept in the next line.
    CZipException e(errorNumber < genericError ? errorNumber : int(genericError), fileName);
    e.m_iSystemError = errorNumber;
    throw e;
}

namespace {

// Null for a number not listed lets the caller try its next source: 2 is answered here, while 11
// goes on to strerror_r in DescribeSystemError.
const char* systemText(int number)
{
    switch (number) {
    case 1: return "Not super-user";
    case 2: return "No such file or directory";
    case 4: return "Interrupted system call";
    case 5: return "I/O error";
    case 6: return "No such device or address";
    case 9: return "Bad file number";
    case 12: return "Not enough space";
    case 13: return "Permission denied";
    case 14: return "Bad address";
    case 17: return "File exists";
    case 18: return "Cross-device link";
    case 19: return "No such device";
    case 20: return "Not a directory";
    case 21: return "Is a directory";
    case 22: return "Invalid argument";
    case 23: return "File table overflow";
    case 24: return "Too many open files";
    case 27: return "File too large";
    case 28: return "No space left on device";
    case 29: return "Illegal seek";
    case 30: return "Read-only file system";
    default: return nullptr;
    }
}

// The numbers here start above those of systemText, so a cause is found in one table at most.
const char* engineText(int cause)
{
    switch (cause) {
    case 101: return "Damaged or not a zip file";
    case 102: return "Crc is mismatched";
    case 103: return "There is no spanned archive callback object set";
    case 104: return "Disk change aborted";
    case 105: return "Action aborted";
    case 106: return "Action aborted safely";
    case 107: return "The device selected for the spanned archive is not removable";
    case 108: return "The limit of the maximum volumes reached";
    case 109: return "The limit of the maximum files in an archive reached";
    case 110: return "The filename, the comment or the local or central extra field of the file added to the archive is too long";
    case 111: return "The file size is too large to be supported";
    case 112: return "An incorrect password set for the file being decrypted";
    case 113: return "The directory with a non-zero size found while testing";
    case 114: return "An internal error";
    case 117: return "Cannot create a file for the specified platform";
    case 118: return "The central directory was not found in the archive (or you were trying to open not the last disk of a segmented archive)";
    case 119: return "The Zip64 central directory signature was not found in the archive where expected";
    case 120: return "The number of bytes before a zip archive must be zero in the Zip64 format";
    case 121: return "Mismatched authentication code in WinZip AEC decrypted data";
    case 122: return "The Zip64 format has not been enabled for the library, but is required to open the archive";
    case 123: return "WinZip AES encryption has not been enabled for the library, but is required to decompress the archive";
    case 124: return "The collection is empty and the bounds do not exist";
    case 125: return "The path of the file in the archive leads outside the destination folder";
    case 126: return "The file is compressed with a method that is not supported";
    case 500: return "Zlib Library error (end of stream)";
    case 503: return "Zlib library error (stream error)";
    case 504: return "Zlib library error (data error)";
    case 505: return "Not enough memory";
    case 506: return "Zlib library error (buffer error)";
    case 507: return "Zlib library error (version error)";
    default: return nullptr;
    }
}

}  // namespace

CZipString CZipException::DescribeSystemError(int errorNumber, bool)
{
    // A system error's own text: numbers of 100 and above name other things
    // among the engine's causes (122 is a quota, not Zip64).
    if (errorNumber <= 0)
        return "Unknown error";
    if (const char* text = systemText(errorNumber))
        return text;
    char buffer[256];
    // The returned pointer is used, not buffer: the GNU strerror_r may return a fixed text and
    // leave buffer unwritten.
    return CZipString(::strerror_r(errorNumber, buffer, sizeof buffer));
}

CZipString CZipException::GetInternalErrorDescription(int cause, bool noLoop)
{
    if (const char* text = systemText(cause))
        return text;
    if (const char* text = engineText(cause))
        return text;
    // The reason in brackets comes from errno at the time of this call, so it fits only if nothing
    // has changed errno since the failure.
    if (cause == notRemoved || cause == notRenamed) {
        CZipString s;
        s.Format("%s (%s)", cause == notRemoved ? "Error while removing a file" : "Error while renaming a file",
                 DescribeSystemError(errno, true).c_str());
        return s;
    }
    if (cause == errNo)
        return DescribeSystemError(errno, false);
    // With noLoop an unlisted cause ends in a fixed text; without it, errno is described, which
    // may belong to some other failure.
    if (noLoop)
        return "Unknown error";
    return DescribeSystemError(errno, true);
}

CZipString CZipException::GetSystemErrorDescription() const
{
    // Without a captured number this describes the current errno, and "Unknown error" if that is
    // 0.
    return DescribeSystemError(m_iSystemError ? m_iSystemError : errno, true);
}

CZipString CZipException::GetErrorDescription() const
{
    // The error number was captured when the failure happened; errno may have moved on.
    if (m_iSystemError)
        return DescribeSystemError(m_iSystemError, true);
    // Reached by exceptions made with Throw, which carry a cause but no system number.
    return GetInternalErrorDescription(m_iCause, false);
}

bool CZipException::GetErrorMessage(char* buffer, unsigned int size, unsigned int*) const
{
    // Returns false without writing anything, as there is no room even for the closing zero.
    if (!buffer || size == 0)
        return false;
    CZipString text = GetErrorDescription();
    if (text.empty())
        return false;
    // One byte is kept for the closing zero. A longer text is cut and still counts as success:
    // with a size of 10, "File exists" becomes "File exis".
    std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return true;
}
