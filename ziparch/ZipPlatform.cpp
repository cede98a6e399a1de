#include "ZipPlatform.h"

#include "ZipException.h"
#include "ZipFile.h"
#include "ZipPathComponent.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ZipPlatform {

int GetSystemID()
{
    return 3;
}

bool GetSystemCaseSensitivity()
{
    return true;
}

uint32_t GetDefaultAttributes()
{
    return 0x81A40000u;
}

uint32_t GetDefaultDirAttributes()
{
    return 0x41ED0010u;
}

bool IsDirectory(uint32_t mode)
{
    return (mode & 0xF000u) == 0x4000u;
}

bool GetFileAttr(const char* path, uint32_t& attributes)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return false;
    attributes = uint32_t(st.st_mode & 0xF1FF) << 16;
    return true;
}

bool SetFileAttr(const char* path, uint32_t attributes)
{
    // Set-id and sticky bits never come from an archive.
    return ::chmod(path, mode_t((attributes >> 16) & 0777)) == 0;
}

bool SetExeAttr(const char* path)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return false;
    return ::chmod(path, mode_t((st.st_mode & 0x1FF) | S_IXUSR)) == 0;
}

bool GetFileModTime(const char* path, time_t& time)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return false;
    time = st.st_mtime;
    if (time == time_t(-1)) {
        time = ::time(nullptr);
        return false;
    }
    return true;
}

bool SetFileModTime(const char* path, time_t time)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    if (time == time_t(-1)) {
        times[1].tv_sec = 0;
        times[1].tv_nsec = UTIME_NOW;
    } else {
        times[1].tv_sec = time;
        times[1].tv_nsec = 0;
    }
    return ::utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool GetFileSize(const char* path, ZIP_SIZE_TYPE& size)
{
    struct stat st;
    if (::stat(path, &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    size = ZIP_SIZE_TYPE(st.st_size);
    return true;
}

bool GetFileStatus(const char* path, uint32_t& attributes, time_t& modified, ZIP_SIZE_TYPE& size)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return false;
    attributes = uint32_t(st.st_mode & 0xF1FF) << 16;
    modified = st.st_mtime == time_t(-1) ? ::time(nullptr) : st.st_mtime;
    size = S_ISDIR(st.st_mode) ? 0 : ZIP_SIZE_TYPE(st.st_size);
    return true;
}

int FileExists(const char* path)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return 0;
    return S_ISDIR(st.st_mode) ? -1 : 1;
}

bool DirectoryExists(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectory(const char* path)
{
    return ::mkdir(path, 0755) == 0;
}

bool ForceDirectory(const char* path)
{
    CZipString dir(path);
    dir.TrimRight('/');
    if (dir.empty())
        return true;
    CZipPathComponent zpc(dir.c_str());
    if (zpc.GetFilePath() == dir || DirectoryExists(dir.c_str()))
        return true;
    if (!ForceDirectory(zpc.GetFilePath().c_str()))
        return false;
    // Another thread or process may have made it meanwhile.
    return CreateDirectory(dir.c_str()) || (errno == EEXIST && DirectoryExists(dir.c_str()));
}

bool GetCurrentDirectory(CZipString& directory)
{
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return false;
        buffer.resize(buffer.size() * 2);
    }
    directory = buffer.data();
    return true;
}

bool RemoveFile(const char* path, bool throwOnError)
{
    if (::unlink(path) == 0)
        return true;
    if (throwOnError)
        CZipException::Throw(CZipException::notRemoved, path);
    return false;
}

bool RenameFile(const char* from, const char* to, bool throwOnError)
{
    if (::rename(from, to) == 0)
        return true;
    if (throwOnError)
        CZipException::Throw(CZipException::notRenamed, from);
    return false;
}

ZIP_SIZE_TYPE GetDeviceFreeSpace(const char* path)
{
    struct statvfs sv;
    if (::statvfs(path, &sv) != 0)
        return 0;
    return ZIP_SIZE_TYPE(sv.f_bavail) * ZIP_SIZE_TYPE(sv.f_frsize);
}

CZipString GetTmpFileName(const char* folder, ZIP_SIZE_TYPE requiredSize)
{
    CZipString dir(folder && *folder ? folder : "/tmp");
    if (GetDeviceFreeSpace(dir.c_str()) < requiredSize)
        return CZipString();
    CZipPathComponent::AppendSeparator(dir);
    CZipString templ = dir + "zarXXXXXX";
    int fd = ::mkstemp(templ.data());
    if (fd == -1)
        return CZipString();
    ::close(fd);
    return templ;
}

int OpenFile(const char* path, int flags, int)
{
    return ::open(path, flags | O_CLOEXEC, 0644);
}

bool FlushFile(int descriptor)
{
    return ::fsync(descriptor) == 0;
}

bool TruncateFile(int descriptor, ZIP_FILE_USIZE size)
{
    return ::ftruncate(descriptor, off_t(size)) == 0;
}

int GetFileSystemHandle(int descriptor)
{
    return descriptor;
}

bool IsDriveRemovable(const char*)
{
    return true;
}

bool SetVolLabel(const char*, const char*)
{
    return true;
}

void AnsiOem(void*, bool)
{
}

}  // namespace ZipPlatform
