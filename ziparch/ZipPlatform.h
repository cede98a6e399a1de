/*
 * Declares the calls through which the engine reaches files, folders, volumes and descriptors,
 * with paths given as C strings and results returned directly or through reference parameters.
 * ZipStorage.cpp uses it to rename the last volume, to look for existing volumes, and for free
 * space, volume labels and removable drives, but makes its own system calls to copy, lock and
 * replace files.
 */
#pragma once
// Every operating-system service the engine needs, as free functions.

#include "ZipString.h"
#include "ZipTypes.h"

#include <cstdint>
#include <ctime>

namespace ZipPlatform {

int GetSystemID();
bool GetSystemCaseSensitivity();
uint32_t GetDefaultAttributes();
uint32_t GetDefaultDirAttributes();
bool IsDirectory(uint32_t mode);

bool GetFileAttr(const char* path, uint32_t& attributes);
bool SetFileAttr(const char* path, uint32_t attributes);
bool SetExeAttr(const char* path);
bool GetFileModTime(const char* path, time_t& time);
bool SetFileModTime(const char* path, time_t time);
bool GetFileSize(const char* path, ZIP_SIZE_TYPE& size);
// Attributes, modification time and size from one look at the file; false when it cannot be examined.
bool GetFileStatus(const char* path, uint32_t& attributes, time_t& modified, ZIP_SIZE_TYPE& size);
int FileExists(const char* path);
bool DirectoryExists(const char* path);
bool CreateDirectory(const char* path);
bool ForceDirectory(const char* path);
bool GetCurrentDirectory(CZipString& directory);
bool RemoveFile(const char* path, bool throwOnError = true);
bool RenameFile(const char* from, const char* to, bool throwOnError = true);
// Spanned writing asks again after each flush, so the answer has to be current, not cached.
ZIP_SIZE_TYPE GetDeviceFreeSpace(const char* path);
CZipString GetTmpFileName(const char* folder = nullptr, ZIP_SIZE_TYPE requiredSize = 0);
int OpenFile(const char* path, int flags, int share);
bool FlushFile(int descriptor);
bool TruncateFile(int descriptor, ZIP_FILE_USIZE size);
int GetFileSystemHandle(int descriptor);
bool IsDriveRemovable(const char* path);
bool SetVolLabel(const char* path, const char* label);
void AnsiOem(void* buffer, bool ansiToOem);

}  // namespace ZipPlatform
