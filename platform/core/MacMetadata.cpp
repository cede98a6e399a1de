#include "MacMetadata.h"

#include "AppleDoubleImage.h"
#include "ExtendedAttributes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MacMetadata {
namespace {

// A fork is under 4 GiB; a sidecar adds little more than its header.
constexpr qint64 kMaxSidecarSize = (qint64(1) << 32) + (1 << 20);

enum class SidecarState { Missing, Valid, Foreign };

struct Sidecar {
    SidecarState state = SidecarState::Missing;
    QList<AppleDouble::Entry> entries;
};

// Moves all the bytes with read or write, whatever their chunks and signals.
template <typename Io, typename Byte>
bool transferAll(Io io, int fd, Byte* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = io(fd, data, size_t(std::min<qint64>(size, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Reads a sidecar without following links: a link named like a sidecar, as an
// archive may plant one, must not make us read or replace another file.
// Anything that is not a readable AppleDouble image counts as foreign and is
// left alone.
Sidecar loadSidecar(const QString& sidecar)
{
    Sidecar result;
    const QByteArray local = QFile::encodeName(sidecar);
    const int fd = ::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        result.state = errno == ENOENT ? SidecarState::Missing : SidecarState::Foreign;
        return result;
    }
    result.state = SidecarState::Foreign;
    struct stat st {};
    QByteArray image;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxSidecarSize) {
        image.resize(st.st_size);
        if (!transferAll(::read, fd, image.data(), st.st_size))
            image.clear();
    }
    ::close(fd);
    const auto list = AppleDouble::descriptors(image);
    if (!list)
        return result;
    for (const AppleDouble::Descriptor& d : *list) {
        auto data = AppleDouble::entryData(image, d);
        if (!data)
            return result;
        result.entries.append({d.id, *data});
    }
    result.state = SidecarState::Valid;
    return result;
}

std::optional<QByteArray> sidecarEntry(const QString& path, quint32 id)
{
    const QString sidecar = sidecarPath(path);
    if (sidecar.isEmpty())
        return std::nullopt;
    const Sidecar loaded = loadSidecar(sidecar);
    for (const AppleDouble::Entry& e : loaded.entries)
        if (e.id == id)
            return e.data;
    return std::nullopt;
}

bool replaceFile(const QString& target, const QByteArray& contents)
{
    const QByteArray localTarget = QFile::encodeName(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray temp = localTarget + ".tmp-"
            + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written = transferAll(::write, fd, contents.constData(), contents.size());
        const bool closed = ::close(fd) == 0;
        if (written && closed && ::rename(temp.constData(), localTarget.constData()) == 0)
            return true;
        ::unlink(temp.constData());
        return false;
    }
    return false;
}

// Sets or, with empty data, drops one entry of the item's sidecar. A sidecar
// left without data is removed; a foreign file of that name is never touched.
bool updateSidecar(const QString& path, quint32 id, const QByteArray& data)
{
    const QString sidecar = sidecarPath(path);
    if (sidecar.isEmpty())
        return false;
    Sidecar loaded = loadSidecar(sidecar);
    if (loaded.state == SidecarState::Foreign)
        return data.isEmpty();
    if (loaded.state == SidecarState::Missing && data.isEmpty())
        return true;

    QList<AppleDouble::Entry> entries;
    bool placed = data.isEmpty();
    for (const AppleDouble::Entry& e : loaded.entries) {
        if (e.id == id) {
            if (!placed)
                entries.append({id, data});
            placed = true;
        } else if (!e.data.isEmpty()) {
            entries.append(e);
        }
    }
    if (!placed) {
        // Finder information first, as peers write it: fixed size before the fork.
        if (id == AppleDouble::kFinderInfoID)
            entries.prepend({id, data});
        else
            entries.append({id, data});
    }
    if (entries.isEmpty())
        return ::unlink(QFile::encodeName(sidecar).constData()) == 0 || errno == ENOENT;
    return replaceFile(sidecar, AppleDouble::build(entries));
}

// The attribute's 32 bytes (a shorter value filled with zeros): 0, or the
// error of reading it.
int finderInfoAttribute(const QString& path, QByteArray* value, int folder = -1, const char* item = nullptr)
{
    const auto xattrs = ExtendedAttributes::backend();
    const int error = item ? xattrs->getAt(folder, item, path, kFinderInfoAttribute, value)
                           : xattrs->get(path, kFinderInfoAttribute, value);
    if (error == 0) {
        *value = value->left(AppleDouble::kFinderInfoSize);
        value->append(AppleDouble::kFinderInfoSize - value->size(), '\0');
    }
    return error;
}

bool itemExists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Stores a value in its attribute or, where the file system refuses that,
// in the sidecar, and removes the copy of the other kind.
bool store(const QString& path, const char* attribute, quint32 id, const QByteArray& value)
{
    auto xattrs = ExtendedAttributes::backend();
    const int error = xattrs->set(path, attribute, value);
    if (error == 0) {
        // A stale sidecar entry is shadowed by the attribute, so a failure
        // to drop it loses nothing.
        updateSidecar(path, id, {});
        return true;
    }
    if (!ExtendedAttributes::isRefusal(error) || !updateSidecar(path, id, value))
        return false;
    const int removeError = xattrs->remove(path, attribute);
    return removeError == 0 || ExtendedAttributes::isAbsent(removeError);
}

}  // namespace

QString sidecarPath(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const qsizetype slash = clean.lastIndexOf(u'/');
    if (slash < 0 || slash == clean.size() - 1)
        return {};
    return clean.left(slash + 1) + QStringLiteral("._") + clean.mid(slash + 1);
}

bool hasResourceFork(const QString& path)
{
    if (ExtendedAttributes::backend()->get(path, kResourceForkAttribute, nullptr) == 0)
        return true;
    const auto fork = sidecarEntry(path, AppleDouble::kResourceForkID);
    return fork && !fork->isEmpty();
}

std::optional<QByteArray> readResourceFork(const QString& path)
{
    QByteArray value;
    if (ExtendedAttributes::backend()->get(path, kResourceForkAttribute, &value) == 0)
        return value;
    auto fork = sidecarEntry(path, AppleDouble::kResourceForkID);
    if (fork && fork->isEmpty())
        return std::nullopt;
    return fork;
}

bool writeResourceFork(const QString& path, const QByteArray& fork)
{
    if (fork.isEmpty())
        return false;
    return store(path, kResourceForkAttribute, AppleDouble::kResourceForkID, fork);
}

std::optional<QByteArray> readFinderInfo(const QString& path)
{
    if (!itemExists(path))
        return std::nullopt;
    QByteArray value;
    const int error = finderInfoAttribute(path, &value);
    if (error == 0)
        return value;
    if (!ExtendedAttributes::isAbsent(error))
        return std::nullopt;
    const auto entry = sidecarEntry(path, AppleDouble::kFinderInfoID);
    if (entry && entry->size() == AppleDouble::kFinderInfoSize)
        return *entry;
    return QByteArray(AppleDouble::kFinderInfoSize, '\0');
}

std::optional<QByteArray> readFinderInfoAttribute(const QString& path)
{
    return readFinderInfoAttributeAt(-1, nullptr, path);
}

std::optional<QByteArray> readFinderInfoAttributeAt(int folder, const char* item, const QString& path)
{
    QByteArray value;
    const int error = finderInfoAttribute(path, &value, folder, item);
    if (error == 0)
        return value;
    if (!ExtendedAttributes::isAbsent(error))
        return std::nullopt;
    return QByteArray(AppleDouble::kFinderInfoSize, '\0');
}

bool writeFinderInfo(const QString& path, const QByteArray& info)
{
    if (info.size() != AppleDouble::kFinderInfoSize || !itemExists(path))
        return false;
    if (info.count('\0') == info.size()) {
        auto xattrs = ExtendedAttributes::backend();
        const int error = xattrs->remove(path, kFinderInfoAttribute);
        if (error != 0 && !ExtendedAttributes::isAbsent(error))
            return false;
        return updateSidecar(path, AppleDouble::kFinderInfoID, {});
    }
    return store(path, kFinderInfoAttribute, AppleDouble::kFinderInfoID, info);
}

}  // namespace MacMetadata
