#include "HCSafeDestination.h"

#include "HCNativeNames.h"
#include "HCNewTopItems.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isLink(int folder, const char* name)
{
    struct stat st;
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}
}  // namespace

HCSafeDestination::HCSafeDestination(const QString& root, HCNewTopItems* topItems)
    : m_rootPath(root)
    , m_topItems(topItems)
{
    const QByteArray native = QFile::encodeName(root);
    if (!native.contains('\0'))
        m_root = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

HCSafeDestination::~HCSafeDestination()
{
    truncate(0);
    if (m_root != -1)
        ::close(m_root);
}

HCSafeDestination::Placement HCSafeDestination::place(QStringView path, QList<QByteArray>* components) const
{
    QStringView root(m_rootPath);
    while (root.size() > 1 && root.endsWith(u'/'))
        root.chop(1);
    if (!path.startsWith(root) || (path.size() > root.size() && path[root.size()] != u'/' && root != u"/")) {
        components->clear();
        return Placement::Outside;
    }
    const QStringView relative = path.sliced(root.size());
    // Each character takes at least one byte: the length alone settles most.
    if (relative.size() > kMaxPathBytes + 1) {
        components->clear();
        return Placement::TooDeep;
    }
    // Names read from an archive as bytes go back to those bytes.
    const QByteArray native = HCEncodeNativeName(relative);
    // A NUL ends the name the system reads: "..\0x" would be "..".
    if (native.contains('\0')) {
        components->clear();
        return Placement::Forbidden;
    }
    if (native.size() > kMaxPathBytes + 1) {
        components->clear();
        return Placement::TooDeep;
    }
    // The components of the last path are written over in place: entries of
    // one extraction come by the thousand, and most names are short.
    qsizetype count = 0;
    for (qsizetype start = 0; start <= native.size();) {
        qsizetype slash = native.indexOf('/', start);
        if (slash < 0)
            slash = native.size();
        const QByteArrayView part(native.constData() + start, slash - start);
        start = slash + 1;
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            components->clear();
            return Placement::Outside;
        }
        if (count < components->size()) {
            QByteArray& slot = (*components)[count];
            slot.resize(part.size());
            std::memcpy(slot.data(), part.data(), size_t(part.size()));
        } else {
            components->append(part.toByteArray());
        }
        ++count;
    }
    components->resize(count);
    if (count > kMaxLevels)
        return Placement::TooDeep;
    // No component left ("." or "./."): the name is the destination itself,
    // which no entry can be made as; it leads nowhere outside.
    return count == 0 ? Placement::Forbidden : Placement::Inside;
}

void HCSafeDestination::truncate(qsizetype size)
{
    while (qsizetype(m_levels.size()) > size) {
        if (m_levels.back().fd != -1)
            ::close(m_levels.back().fd);
        m_levels.pop_back();
    }
}

void HCSafeDestination::releaseFarLevels()
{
    const qsizetype end = qsizetype(m_levels.size()) - kTail;
    for (qsizetype i = end - 1; i >= 0; --i) {
        Level& level = m_levels[size_t(i)];
        if (level.fd == -1)
            break;
        if ((i + 1) % kStride != 0) {
            ::close(level.fd);
            level.fd = -1;
        }
    }
}

HCSafeDestination::Result HCSafeDestination::folder(const QList<QByteArray>& components, qsizetype count, int* fd,
                                                    int* made, int* error)
{
    if (made)
        *made = 0;
    if (m_root == -1) {
        *error = EBADF;
        return Result::Failed;
    }
    qsizetype shared = 0;
    while (shared < qsizetype(m_levels.size()) && shared < count && m_levels[size_t(shared)].name == components[shared])
        ++shared;
    truncate(shared);

    // Down again from the deepest folder still open to the shared end.
    qsizetype open = shared - 1;
    while (open >= 0 && m_levels[size_t(open)].fd == -1)
        --open;
    bool mustBeNew = false;
    for (qsizetype i = open + 1; i < shared; ++i) {
        const int parent = i == 0 ? topFolder(m_levels[0].name, &mustBeNew) : m_levels[size_t(i - 1)].fd;
        const int next = ::openat(parent, m_levels[size_t(i)].name.constData(), kFolderFlags);
        if (next == -1) {
            // Changed under the walk since it passed there.
            *error = errno;
            const bool link = isLink(parent, m_levels[size_t(i)].name.constData());
            truncate(i);
            return link ? Result::Unsafe : Result::Failed;
        }
        m_levels[size_t(i)].fd = next;
        // Perhaps another folder by now.
        m_levels[size_t(i)].madeItems = -1;
    }

    for (qsizetype i = shared; i < count; ++i) {
        const int parent = i == 0 ? topParent(components[0], made, error) : m_levels[size_t(i - 1)].fd;
        if (parent == -1)
            return Result::Failed;
        const char* name = components[i].constData();
        int next = ::openat(parent, name, kFolderFlags);
        if (next == -1 && errno == ENOENT) {
            if (::mkdirat(parent, name, 0777) == 0) {
                if (made)
                    ++*made;
            } else if (errno != EEXIST) {
                *error = errno;
                return Result::Failed;
            }
            next = ::openat(parent, name, kFolderFlags);
        }
        if (next == -1) {
            *error = errno;
            // A link, or a file where a folder is wanted: the entry cannot
            // go there without replacing or following it.
            if (isLink(parent, name))
                return Result::Unsafe;
            return Result::Failed;
        }
        m_levels.push_back({components[i], next});
    }
    releaseFarLevels();
    m_lastTopAside = false;
    if (count == 0 && !components.isEmpty()) {
        *fd = topFolder(components[0], &mustBeNew);
        m_lastTopAside = *fd != m_root;
    } else {
        *fd = count == 0 ? m_root : m_levels[size_t(count - 1)].fd;
    }
    return Result::Done;
}

int HCSafeDestination::topFolder(const QByteArray& name, bool* mustBeNew) const
{
    *mustBeNew = false;
    if (!m_topItems)
        return m_root;
    switch (m_topItems->placeOf(name)) {
    case HCNewTopItems::Place::Aside:
        return m_topItems->asideFolder();
    case HCNewTopItems::Place::Free:
        *mustBeNew = true;
        break;
    case HCNewTopItems::Place::Made:
        break;
    }
    return m_root;
}

void HCSafeDestination::madeAtTop(const QByteArray& name)
{
    if (m_topItems)
        m_topItems->noteMade(name);
}

void HCSafeDestination::removedAtTop(const QByteArray& name)
{
    if (m_topItems)
        m_topItems->forgetMade(name);
}

bool HCSafeDestination::takenMeanwhile(const QByteArray& name)
{
    if (!m_topItems)
        return false;
    if (!m_levels.empty() && m_levels.front().name == name)
        truncate(0);
    return m_topItems->putAside(name) != -1;
}

QString HCSafeDestination::placedPath(const QString& path) const
{
    return m_topItems ? m_topItems->placedPath(path) : path;
}

int HCSafeDestination::topParent(const QByteArray& name, int* made, int* error)
{
    bool mustBeNew = false;
    const int parent = topFolder(name, &mustBeNew);
    if (!mustBeNew)
        return parent;
    if (::mkdirat(m_root, name.constData(), 0777) == 0) {
        madeAtTop(name);
        if (made)
            ++*made;
        return m_root;
    }
    // Another's folder, file or link: nothing is made in it or through it.
    if (errno != EEXIST || !takenMeanwhile(name)) {
        *error = errno;
        return -1;
    }
    return m_topItems->asideFolder();
}

signed char HCSafeDestination::lookUpMadeItems(int fd)
{
    signed char bits = 0;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_gid == ::getegid())
        bits |= 1;
    // Only a file system that keeps access lists can say that there is none.
    if (::fgetxattr(fd, "system.posix_acl_default", nullptr, 0) == -1 && errno == ENODATA)
        bits |= 2;
    return bits;
}

HCSafeDestination::MadeItems HCSafeDestination::madeItemsIn(qsizetype count)
{
    signed char* known = nullptr;
    int fd = -1;
    if (count == 0 && m_lastTopAside) {
        known = &m_asideMadeItems;
        fd = m_topItems->asideFolder();
    } else if (count == 0) {
        known = &m_rootMadeItems;
        fd = m_root;
    } else if (count <= qsizetype(m_levels.size())) {
        known = &m_levels[size_t(count - 1)].madeItems;
        fd = m_levels[size_t(count - 1)].fd;
    }
    if (!known || (*known < 0 && fd == -1))
        return {};
    if (*known < 0)
        *known = lookUpMadeItems(fd);
    return {(*known & 1) != 0, (*known & 2) != 0};
}

HCSafeDestination::Result HCSafeDestination::makeLink(const QList<QByteArray>& components, const QByteArray& target,
                                                      int* error)
{
    if (components.isEmpty() || !linkStaysInside(components.size() - 1, target))
        return Result::Unsafe;
    int parent = -1;
    const Result made = folder(components, components.size() - 1, &parent, nullptr, error);
    if (made != Result::Done)
        return made;
    const char* name = components.last().constData();
    bool mustBeNew = false;
    if (components.size() == 1)
        topFolder(components[0], &mustBeNew);
    if (::symlinkat(target.constData(), parent, name) == 0) {
        if (mustBeNew)
            madeAtTop(components[0]);
        return Result::Done;
    }
    if (mustBeNew) {
        // Another's item: the link goes aside.
        if (errno != EEXIST || !takenMeanwhile(components[0])
            || ::symlinkat(target.constData(), m_topItems->asideFolder(), name) != 0) {
            *error = errno;
            return Result::Failed;
        }
        return Result::Done;
    }
    struct stat st;
    if (errno == EEXIST && ::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)
        && ::unlinkat(parent, name, 0) == 0 && ::symlinkat(target.constData(), parent, name) == 0)
        return Result::Done;
    *error = errno;
    return Result::Failed;
}

HCSafeDestination::Result HCSafeDestination::setFolderMode(const QList<QByteArray>& components, mode_t mode, int* error)
{
    int parent = -1;
    const Result reached = folder(components, components.size() - 1, &parent, nullptr, error);
    if (reached != Result::Done)
        return reached;
    const int fd = ::openat(parent, components.last().constData(), kFolderFlags);
    if (fd == -1) {
        *error = errno;
        return isLink(parent, components.last().constData()) ? Result::Unsafe : Result::Failed;
    }
    const bool changed = ::fchmod(fd, mode) == 0;
    *error = errno;
    ::close(fd);
    return changed ? Result::Done : Result::Failed;
}

bool HCSafeDestination::linkStaysInside(qsizetype depth, const QByteArray& target)
{
    if (target.isEmpty() || target.startsWith('/') || target.contains('\0') || target.size() >= kMaxPathBytes)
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
