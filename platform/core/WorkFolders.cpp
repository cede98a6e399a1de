#include "WorkFolders.h"

#include "VFJournal.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace WorkFolders {

namespace {

std::atomic<int> journalFd{-1};
// A forked child is another process: the journal stays its parent's.
std::atomic<pid_t> journalOwner{0};
std::mutex journalLock;
QByteArray journalPath;

// The start time of a process in clock ticks since boot, which tells it
// from a later process of the same id; empty when it does not run.
QByteArray startTimeOf(const QByteArray& pid)
{
    QFile stat(QByteArrayLiteral("/proc/") + pid + QByteArrayLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // The command name may hold blanks and parentheses: fields follow the last ")".
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return {};
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    // Field 22 of the line; the state, field 3, comes first here. A process
    // killed and not yet reaped by its parent runs no more.
    if (fields.size() <= 19 || fields.at(0) == "Z" || fields.at(0) == "X")
        return {};
    return fields.at(19);
}

QByteArray journalName()
{
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    return pid + '-' + startTimeOf(pid);
}

QByteArray lastComponent(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// What tells a folder from one made later under its name: the inode may be
// used again, its birth time is new (0 where the file system keeps none).
struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 bornSeconds = 0;
    quint32 bornNanoseconds = 0;
    uid_t owner = 0;
    bool folder = false;

    static std::optional<Identity> of(const QByteArray& path)
    {
        struct statx st {};
        if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
            return std::nullopt;
        Identity identity;
        identity.device = (quint64(st.stx_dev_major) << 32) | st.stx_dev_minor;
        identity.inode = st.stx_ino;
        if (st.stx_mask & STATX_BTIME) {
            identity.bornSeconds = st.stx_btime.tv_sec;
            identity.bornNanoseconds = st.stx_btime.tv_nsec;
        }
        identity.owner = st.stx_uid;
        identity.folder = S_ISDIR(st.stx_mode);
        return identity;
    }
    QByteArray text() const
    {
        return QByteArray::number(device) + ' ' + QByteArray::number(inode) + ' ' + QByteArray::number(bornSeconds) + ' '
               + QByteArray::number(bornNanoseconds);
    }
};

// Removes the folders listed in a journal that are still the ones made;
// `complete` tells whether every one of them was dealt with.
int removeJournaled(const QByteArray& journal, const std::atomic<bool>* stop = nullptr, bool* complete = nullptr)
{
    QFile file(QFile::decodeName(journal));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    int removed = 0;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (stop && stop->load()) {
            if (complete)
                *complete = false;
            return removed;
        }
        // The identity (four numbers), then the path in hexadecimal.
        const qsizetype split = line.lastIndexOf(' ');
        if (split < 0)
            continue;
        const QByteArray path = QByteArray::fromHex(line.mid(split + 1));
        const std::optional<Identity> found = path.isEmpty() ? std::nullopt : Identity::of(path);
        if (!found || !found->folder || found->text() != line.left(split) || found->owner != ::geteuid()
            || !isWorkFolderName(lastComponent(path)))
            continue;
        if (removeTree(path, stop))
            ++removed;
    }
    if (complete)
        *complete = !(stop && stop->load());
    return removed;
}

// The stop flag of the removal that runs on this thread.
thread_local const std::atomic<bool>* removalStop = nullptr;

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    if (removalStop && removalStop->load())
        return 1;
    ::remove(path);
    return 0;
}

int ownJournalFd()
{
    return journalOwner.load() == ::getpid() ? journalFd.load() : -1;
}

void finishJournal()
{
    // No work goes on once the process ends: what it made and left goes too.
    if (journalOwner.load() != ::getpid())
        return;
    const int fd = journalFd.exchange(-1);
    if (fd < 0)
        return;
    ::close(fd);
    removeJournaled(journalPath);
    ::unlink(journalPath.constData());
}

}  // namespace

bool isWorkFolderName(const QByteArray& name)
{
    const QByteArray prefix(namePrefix);
    return name.size() == prefix.size() + 6 && name.startsWith(prefix) && !name.contains('/');
}

QByteArray make(const QByteArray& parent)
{
    QByteArray pattern = parent + '/' + namePrefix + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    note(pattern);
    return pattern;
}

QString make(const QString& parent)
{
    const QByteArray made = make(QFile::encodeName(parent));
    return made.isEmpty() ? QString() : QFile::decodeName(made);
}

void note(const QByteArray& folder)
{
    const int fd = ownJournalFd();
    const std::optional<Identity> identity = fd < 0 ? std::nullopt : Identity::of(folder);
    if (!identity)
        return;
    const QByteArray line = identity->text() + ' ' + folder.toHex() + '\n';
    // One write per line: lines of several threads never mix.
    if (::write(fd, line.constData(), size_t(line.size())) != line.size())
        std::fprintf(stderr, "WorkFolders: the journal could not note %s\n", folder.constData());
}

bool keepJournal(const QString& journalFolder)
{
    std::lock_guard lock(journalLock);
    if (ownJournalFd() >= 0)
        return true;
    if (!QDir().mkpath(journalFolder))
        return false;
    journalPath = QFile::encodeName(journalFolder) + '/' + journalName();
    const int fd = ::open(journalPath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    journalFd = fd;
    journalOwner = ::getpid();
    static const bool registered = (std::atexit(finishJournal), true);
    Q_UNUSED(registered);
    return true;
}

int removeLeftovers(const QString& journalFolder, const std::atomic<bool>* stop)
{
    // What extractions of ended processes made goes by the layer's record.
    VFJournal::takeBackLeftovers(QFile::encodeName(journalFolder).toStdString(), stop);
    static const QRegularExpression journalNamePattern(QStringLiteral("^([0-9]+)-([0-9]+)$"));
    int removed = 0;
    const QStringList journals = QDir(journalFolder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : journals) {
        const QRegularExpressionMatch match = journalNamePattern.match(name);
        if (!match.hasMatch())
            continue;
        if (startTimeOf(match.captured(1).toLatin1()) == match.captured(2).toLatin1())
            continue;  // its process still runs (this one included)
        const QByteArray journal = QFile::encodeName(journalFolder + u'/' + name);
        bool complete = true;
        removed += removeJournaled(journal, stop, &complete);
        if (!complete)
            break;
        ::unlink(journal.constData());
    }
    return removed;
}

bool removeTree(const QByteArray& path, const std::atomic<bool>* stop)
{
    // Contents before their folder; a link is removed itself, never what it
    // leads to.
    removalStop = stop;
    ::nftw(path.constData(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
    removalStop = nullptr;
    struct stat st {};
    return ::lstat(path.constData(), &st) != 0;
}

}  // namespace WorkFolders
