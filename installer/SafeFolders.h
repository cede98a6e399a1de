#pragma once
// File work through open folder descriptors, for code that may run as root
// in folders a user can change: nothing here follows a symbolic link unless
// asked to.

#include <QString>
#include <QStringList>

#include <string>

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();

private:
    int m_fd = -1;
};

namespace SafeFolders {

// Opens an existing folder by absolute path, following links as the caller
// of the program could.
UniqueFd openFolder(const QString& path, QString* error);

// Opens the folder `relative` below the open folder `baseFd` one name at a
// time. With `create`, missing folders are made with mode 0755. Unless
// `followLinks`, a name that is a symbolic link is refused.
// The paths (below the base) of the folders it made are added to `made`.
UniqueFd openFolderBelow(int baseFd, const QString& relative, bool create, bool followLinks, QString* error,
                         QStringList* made = nullptr);

// True when something (a link included) has that name in the folder.
bool exists(int folderFd, const std::string& name);

// Removes the named entry, and everything in it when it is a folder.
bool removeTree(int folderFd, const std::string& name, QString* error);

// Makes a new empty folder ".STEM.XXXXXX" (mode 0700) and returns its name.
std::string makeHiddenFolder(int folderFd, const std::string& stem, QString* error);
// A name ".STEM.XXXXXX" that nothing in the folder has now.
std::string freeHiddenName(int folderFd, const std::string& stem);

// Swaps two entries of one folder atomically where the file system can;
// elsewhere moves `existing` aside first and puts it back on failure.
bool exchange(int folderFd, const std::string& a, const std::string& b, QString* error);
// Renames `from` to `to`, which must not exist.
bool renameNoReplace(int folderFd, const std::string& from, const std::string& to, QString* error);

QString errnoText(const QString& what, int code);

}  // namespace SafeFolders
