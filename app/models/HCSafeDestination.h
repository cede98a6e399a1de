#pragma once
// The folder an extraction writes into, and nothing outside it. Paths are
// taken apart below the folder; ".." never climbs out; folders are entered
// only when they are real folders, never through a symbolic link, so that
// no entry of an archive is written through a link that an earlier entry
// made; and a link made from an archive must point inside.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class HCSafeDestination {
public:
    enum class Result { Done, Unsafe, Failed };

    // An open folder descriptor, closed with the object.
    class Folder {
    public:
        Folder() = default;
        explicit Folder(int fd) : m_fd(fd) {}
        Folder(Folder&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
        Folder& operator=(Folder&& other) noexcept;
        ~Folder();
        int fd() const { return m_fd; }

    private:
        int m_fd = -1;
    };

    explicit HCSafeDestination(const QString& root);
    ~HCSafeDestination();
    HCSafeDestination(const HCSafeDestination&) = delete;
    HCSafeDestination& operator=(const HCSafeDestination&) = delete;

    bool isOpen() const { return m_root != -1; }
    const QString& root() const { return m_rootPath; }

    // The components of a path below the root ("." dropped); nullopt for a
    // path outside it, the root itself, or one with a ".." component.
    std::optional<QStringList> componentsOf(const QString& path) const;

    // The folder of the first `count` components, made where missing;
    // `created` tells whether one was made. Unsafe when a component is a
    // link or not a folder; Failed with `error` (errno) otherwise.
    Result folder(const QStringList& components, qsizetype count, Folder& out, bool* created, int* error);

    // A symbolic link as the last component; a file or link of that name is
    // replaced. Unsafe when the target could lead outside the root.
    Result makeLink(const QStringList& components, const QByteArray& target, bool* created, int* error);

    // Whether a link placed `depth` folders below the root with this target
    // resolves inside the root, whatever links it meets on its way there: it
    // must be relative, and climb only at its start, no higher than the root.
    static bool linkStaysInside(qsizetype depth, const QByteArray& target);

private:
    QString m_rootPath;
    int m_root = -1;
};
