#include "HCSafeDestination.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isLink(int folder, const QByteArray& name)
{
    struct stat st;
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}
}  // namespace

HCSafeDestination::Folder& HCSafeDestination::Folder::operator=(Folder&& other) noexcept
{
    if (this != &other) {
        if (m_fd != -1)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

HCSafeDestination::Folder::~Folder()
{
    if (m_fd != -1)
        ::close(m_fd);
}

HCSafeDestination::HCSafeDestination(const QString& root)
    : m_rootPath(root)
{
    m_root = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

HCSafeDestination::~HCSafeDestination()
{
    if (m_root != -1)
        ::close(m_root);
}

std::optional<QStringList> HCSafeDestination::componentsOf(const QString& path) const
{
    QString root = m_rootPath;
    while (root.size() > 1 && root.endsWith(u'/'))
        root.chop(1);
    if (!path.startsWith(root) || (path.size() > root.size() && path[root.size()] != u'/' && root != u'/'))
        return std::nullopt;
    QStringList components;
    for (const QString& part : path.mid(root.size()).split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return std::nullopt;
        if (part != QLatin1String("."))
            components << part;
    }
    if (components.isEmpty())
        return std::nullopt;
    return components;
}

HCSafeDestination::Result HCSafeDestination::folder(const QStringList& components, qsizetype count, Folder& out,
                                                    bool* created, int* error)
{
    if (created)
        *created = false;
    Folder current(::dup(m_root));
    if (current.fd() == -1) {
        *error = errno;
        return Result::Failed;
    }
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray name = QFile::encodeName(components[i]);
        int next = ::openat(current.fd(), name.constData(), kFolderFlags);
        if (next == -1 && errno == ENOENT) {
            if (::mkdirat(current.fd(), name.constData(), 0777) == 0) {
                if (created)
                    *created = true;
            } else if (errno != EEXIST) {
                *error = errno;
                return Result::Failed;
            }
            next = ::openat(current.fd(), name.constData(), kFolderFlags);
        }
        if (next == -1) {
            *error = errno;
            if (isLink(current.fd(), name))
                return Result::Unsafe;
            return Result::Failed;
        }
        current = Folder(next);
    }
    out = std::move(current);
    return Result::Done;
}

HCSafeDestination::Result HCSafeDestination::makeLink(const QStringList& components, const QByteArray& target,
                                                      bool* created, int* error)
{
    if (components.isEmpty() || !linkStaysInside(components.size() - 1, target))
        return Result::Unsafe;
    Folder parent;
    const Result made = folder(components, components.size() - 1, parent, created, error);
    if (made != Result::Done)
        return made;
    const QByteArray name = QFile::encodeName(components.last());
    if (::symlinkat(target.constData(), parent.fd(), name.constData()) == 0)
        return Result::Done;
    struct stat st;
    if (errno == EEXIST && ::fstatat(parent.fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && !S_ISDIR(st.st_mode) && ::unlinkat(parent.fd(), name.constData(), 0) == 0
        && ::symlinkat(target.constData(), parent.fd(), name.constData()) == 0)
        return Result::Done;
    *error = errno;
    return Result::Failed;
}

bool HCSafeDestination::linkStaysInside(qsizetype depth, const QByteArray& target)
{
    if (target.isEmpty() || target.startsWith('/') || target.contains('\0'))
        return false;
    bool climbing = true;
    for (const QByteArray& part : target.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!climbing || --depth < 0)
                return false;
            continue;
        }
        climbing = false;
    }
    return true;
}
