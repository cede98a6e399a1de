#include "WorkFolders.h"

#include "VFFreeName.h"
#include "VFJournal.h"
#include "VFWorkFolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace WorkFolders {

namespace {

struct Journal {
    std::mutex lock;
    std::string folder;
    // A forked child is another process: the journal stays its parent's.
    pid_t owner = 0;
    // The folders made since, for the end of the process.
    std::vector<std::weak_ptr<VFWorkFolder>> made;
};

Journal& journal()
{
    static Journal* shared = new Journal;  // never destroyed: used at exit
    return *shared;
}

void takeBackAtExit()
{
    Journal& j = journal();
    std::vector<std::weak_ptr<VFWorkFolder>> made;
    {
        std::lock_guard lock(j.lock);
        if (j.owner != ::getpid())
            return;
        made.swap(j.made);
    }
    // No work goes on once the process ends: what it left goes too, by the
    // same rule as ever.
    for (const std::weak_ptr<VFWorkFolder>& weak : made)
        if (const std::shared_ptr<VFWorkFolder> folder = weak.lock())
            folder->takeBack();
}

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
    if (fields.size() <= 19 || fields.at(0) == "Z" || fields.at(0) == "X")
        return {};
    return fields.at(19);
}

// The identity an older journal noted for a folder: device, inode and
// birth time.
QByteArray olderIdentityOf(int parent, const QByteArray& name, bool* ours)
{
    struct statx st {};
    if (::statx(parent, name.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return {};
    *ours = S_ISDIR(st.stx_mode) && st.stx_uid == ::geteuid();
    const quint64 device = (quint64(st.stx_dev_major) << 32) | st.stx_dev_minor;
    const bool born = st.stx_mask & STATX_BTIME;
    return QByteArray::number(device) + ' ' + QByteArray::number(quint64(st.stx_ino)) + ' '
           + QByteArray::number(born ? qint64(st.stx_btime.tv_sec) : 0) + ' '
           + QByteArray::number(born ? quint32(st.stx_btime.tv_nsec) : 0);
}

// A journal of an older version lists whole folders and no record of what
// is in them: nothing there is known to be ours, so it all comes out beside
// the folder, which then goes once empty.
void takeBackOlderJournal(const QByteArray& path)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype split = line.lastIndexOf(' ');
        const QByteArray folder = split < 0 ? QByteArray() : QByteArray::fromHex(line.mid(split + 1));
        const qsizetype slash = folder.lastIndexOf('/');
        const QByteArray name = folder.mid(slash + 1);
        if (slash < 0 || !isWorkFolderName(name))
            continue;
        const int parent = ::open(folder.left(std::max<qsizetype>(slash, 1)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool ours = false;
        if (parent != -1 && olderIdentityOf(parent, name, &ours) == line.left(split) && ours) {
            const int held = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (held != -1) {
                VFMoveOutLeftovers(held, parent);
                ::close(held);
                if (olderIdentityOf(parent, name, &ours) == line.left(split))
                    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
            }
        }
        if (parent != -1)
            ::close(parent);
    }
}

}  // namespace

bool isWorkFolderName(const QByteArray& name)
{
    const QByteArray prefix(namePrefix);
    return name.size() == prefix.size() + 6 && name.startsWith(prefix) && !name.contains('/');
}

std::shared_ptr<VFWorkFolder> make(const QByteArray& parent)
{
    Journal& j = journal();
    std::string journalFolder;
    {
        std::lock_guard lock(j.lock);
        if (j.owner == ::getpid())
            journalFolder = j.folder;
    }
    std::shared_ptr<VFWorkFolder> made = VFWorkFolder::make(parent.toStdString(), namePrefix, journalFolder);
    if (made && !journalFolder.empty()) {
        std::lock_guard lock(j.lock);
        std::erase_if(j.made, [](const std::weak_ptr<VFWorkFolder>& weak) { return weak.expired(); });
        j.made.push_back(made);
    }
    return made;
}

std::shared_ptr<VFWorkFolder> make(const QString& parent)
{
    return make(QFile::encodeName(parent));
}

QByteArray nativePath(const VFWorkFolder& folder)
{
    return QByteArray::fromStdString(folder.path());
}

QString path(const VFWorkFolder& folder)
{
    return QFile::decodeName(nativePath(folder));
}

bool keepJournal(const QString& journalFolder)
{
    Journal& j = journal();
    std::lock_guard lock(j.lock);
    if (!QDir().mkpath(journalFolder))
        return false;
    if (j.owner != ::getpid())
        j.made.clear();
    j.folder = QFile::encodeName(journalFolder).toStdString();
    j.owner = ::getpid();
    static const bool registered = (std::atexit(takeBackAtExit), true);
    Q_UNUSED(registered);
    return true;
}

int removeLeftovers(const QString& journalFolder, const std::atomic<bool>* stop)
{
    // Work folders and extractions of ended processes alike go by the
    // layer's record.
    int taken = VFJournal::takeBackLeftovers(QFile::encodeName(journalFolder).toStdString(), stop);
    static const QRegularExpression olderName(QStringLiteral("^([0-9]+)-([0-9]+)$"));
    const QStringList journals = QDir(journalFolder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : journals) {
        const QRegularExpressionMatch match = olderName.match(name);
        if (stop && stop->load())
            break;
        if (!match.hasMatch() || startTimeOf(match.captured(1).toLatin1()) == match.captured(2).toLatin1())
            continue;
        const QByteArray path = QFile::encodeName(journalFolder + u'/' + name);
        takeBackOlderJournal(path);
        ::unlink(path.constData());
        ++taken;
    }
    return taken;
}

}  // namespace WorkFolders
