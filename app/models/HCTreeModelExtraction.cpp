// Extraction requests: extract into a folder, extract and open.
#include "HCTreeModel.h"

#include "HCNativeNames.h"

#include "HCDiskModel.h"
#include "HCFolderNames.h"
#include "HCFreeName.h"
#include "HCFreeSpaceProbe.h"
#include "HCMainThread.h"
#include "SupportFolder.h"
#include "WorkFolders.h"
#include "Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
constexpr qsizetype kPathBufferSize = 1024;
// Items at the top of a request beyond which writing them in place saves
// what moving them would cost.
constexpr qsizetype kItemsWrittenInPlace = 256;
constexpr int kUniqueNameAttempts = 100;

// A new hidden folder in the destination; empty when none can be made.
QString makeHiddenFolder(const QString& destination)
{
    QByteArray pattern = QFile::encodeName(destination) + "/.Halcyon-XXXXXX";
    if (pattern.size() >= kPathBufferSize || !::mkdtemp(pattern.data()))
        return {};
    WorkFolders::note(pattern);
    return QFile::decodeName(pattern);
}

// The name of the folder that holds what an archive gives: the archive's
// own without its extension, a compressed tar's without both ("two.tar.gz"
// gives "two").
QString groupFolderName(const QString& archiveName)
{
    QString name = archiveName;
    const QString extension = HCPathExtension(name);
    if (!extension.isEmpty())
        name.chop(extension.size() + 1);
    static const QStringList compressions = {QStringLiteral("gz"), QStringLiteral("gzip"), QStringLiteral("bz2"),
                                             QStringLiteral("bz"), QStringLiteral("Z")};
    const bool compressed = compressions.contains(extension, Qt::CaseInsensitive);
    if (compressed && name.size() > 4 && name.endsWith(QLatin1String(".tar"), Qt::CaseInsensitive))
        name.chop(4);
    return name.isEmpty() ? QStringLiteral("Archive") : name;
}

// Links and all: nothing a link points at is removed.
void removeTree(const QString& path)
{
    if (path.isEmpty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(HCEncodeNativeName(path).toStdString()), ignored);
}

// A folder of the request's own, held open while the request runs: the
// destination may be moved or removed meanwhile, and its path then no
// longer leads to the folder.
class HeldFolder {
public:
    explicit HeldFolder(const QString& path)
        : m_path(path)
        , m_fd(path.isEmpty() ? -1 : ::open(HCEncodeNativeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~HeldFolder()
    {
        if (m_fd != -1)
            ::close(m_fd);
    }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // Whether its path no longer names the folder; false where it could not
    // be held, as nothing is known then.
    bool hasLeftItsPath() const { return m_fd != -1 && !sameItem(HCEncodeNativeName(m_path)); }
    // Where the folder lies now: empty once it was removed, its first path
    // where it could not be held.
    QString currentPath() const
    {
        if (m_fd == -1)
            return m_path;
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(m_fd);
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
        if (length <= 0 || length >= target.size())
            return {};
        target.truncate(length);
        return sameItem(target) ? HCDecodeNativeName(target) : QString();
    }

private:
    bool sameItem(const QByteArray& path) const
    {
        struct stat held, found;
        return ::fstat(m_fd, &held) == 0 && ::lstat(path.constData(), &found) == 0 && held.st_dev == found.st_dev
               && held.st_ino == found.st_ino;
    }

    QString m_path;
    int m_fd;
};

bool existsOnDisk(const QString& path)
{
    // The system would look at the name up to the NUL only: another item.
    if (path.contains(QChar(0)))
        return false;
    struct stat st;
    return ::lstat(HCEncodeNativeName(path).constData(), &st) == 0;
}

// Renames without ever replacing what is there: an item that appeared
// meanwhile, or one the trash refused, is kept.
bool renameWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray source = HCEncodeNativeName(from);
    const QByteArray target = HCEncodeNativeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: the check and the move are apart.
    return !existsOnDisk(to) && ::rename(source.constData(), target.constData()) == 0;
}

bool moveWithoutReplacing(const QString& from, const QString& to)
{
    // A folder that changes parent must be writable for us (its ".." entry
    // changes): a read-only one is opened for the move and closed again.
    const QByteArray source = HCEncodeNativeName(from);
    struct stat st;
    const bool locked = ::lstat(source.constData(), &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR);
    if (locked)
        ::chmod(source.constData(), (st.st_mode & 07777) | S_IWUSR);
    const bool moved = renameWithoutReplacing(from, to);
    if (locked)
        ::chmod(moved ? HCEncodeNativeName(to).constData() : source.constData(), st.st_mode & 07777);
    return moved;
}

// The name that an opened file takes in `folder`: its own without the
// extension, "-", six unique characters, and the extension again. The move
// itself claims the name, so no other process can take it in between.
QString moveToUniqueName(const QString& path, const QString& folder)
{
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const QString extension = HCPathExtension(name);
    const QString stem = folder + u'/' + (extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1));
    if (QFile::encodeName(stem).size() + 7 >= kPathBufferSize)
        return {};
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        QString unique = stem + u'-';
        for (int i = 0; i < 6; ++i)
            unique += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))]);
        if (!extension.isEmpty())
            unique += u'.' + extension;
        if (moveWithoutReplacing(path, unique))
            return unique;
        if (errno != EEXIST)
            return {};
    }
    return {};
}
}  // namespace

HCDiskModel* HCTreeModel::diskModel() const
{
    return m_document ? m_document->diskModel() : nullptr;
}

QString HCTreeModel::closingStatusInfo() const
{
    HCDiskModel* disk = diskModel();
    const qint64 files = disk ? disk->numberOfFiles() : 0;
    const qint64 folders = disk ? disk->numberOfFolders() : 0;
    // "%1 files in %2 folders" stays the text translations know; one file
    // and one folder read in the singular.
    const char* text = QT_TR_NOOP("%1 files in %2 folders");
    if (files == 1)
        text = folders == 1 ? QT_TR_NOOP("%1 file in %2 folder") : QT_TR_NOOP("%1 file in %2 folders");
    else if (folders == 1)
        text = QT_TR_NOOP("%1 files in %2 folder");
    return tr(text).arg(files).arg(folders);
}

void HCTreeModel::endExtractionRequest(bool showStatus)
{
    const QString status = closingStatusInfo();
    const bool closing = isDocumentClosing();
    m_extractedNodes.clear();
    m_extractedTopNames.reset();
    m_extractionFolder.clear();
    // The record of what the request made: freed before the request's end
    // gives its memory back.
    m_extractionDestination.reset();
    if (m_document)
        m_document->setCancelling(false);
    m_processingDocument = false;
#if defined(__GLIBC__)
    // The request's lists are freed by now, but the allocator keeps what was
    // freed for later (a worker's arena above all): it goes back to the system.
    ::malloc_trim(0);
#endif
    // A closing document is gone once it sees the request end.
    if (showStatus && !closing && (!m_document || m_document->showsEntryCounts()))
        performStatusInfo(status, true);
}

void HCTreeModel::beginExtractionInto(const QString& folder, const QString& asideParent)
{
    m_extractionFolder = folder;
    VFDestination::Options options;
    options.asideParent = HCEncodeNativeName(asideParent).toStdString();
    // A start after a crash removes what went aside, as it removes hidden folders.
    options.asideMade = [](const std::string& path) { WorkFolders::note(QByteArray::fromStdString(path)); };
    m_extractionDestination = std::make_unique<VFDestination>(HCEncodeNativeName(folder).toStdString(), options);
}

void HCTreeModel::extractNodesToDestination(const QList<VFNodePtr>& nodes, const QString& destination)
{
    bool idle = false;
    if (!m_processingDocument.compare_exchange_strong(idle, true))
        return;
    m_applyOverwriteToAll = false;
    m_overwrite = false;
    setTotalBytes(0);
    HCDiskModel* disk = diskModel();

    const bool plugInStyle = m_document && m_document->nameClashPolicy() == HCModelDocument::NameClash::Number;
    auto cannotExtract = [this, disk, plugInStyle] {
        const QString message = tr("Can't extract files to specified destination.");
        if (disk && plugInStyle)
            disk->reportError(message);
        else if (disk)
            HCPerformOnMainThread(disk, [disk, message] { disk->showFileIOError(message); }, true);
    };
    // Several items extracted at once stay together in a folder named after
    // the archive, where the document wants that.
    const bool grouped = nodes.size() > 1 && m_document && m_document->groupsExtractedItems();
    const QString group = grouped ? groupFolderName(QFileInfo(m_document->fileName()).fileName()) : QString();
    m_extractedNodes.clear();
    m_extractedTopNames.reset();

    // Many items at the top of a request (a flat archive) would each cost
    // one more move out of a hidden folder, as much as their writing: where
    // none of their names is in the destination yet, they are written there
    // at once, each made new beside the user's items (never over, into or
    // through one of them), and what a stopped extraction made there goes
    // again. Fewer items go through the hidden folder, so that a request
    // killed half-way leaves only that folder behind, which the next start
    // removes. Either way a name someone takes meanwhile, at any depth,
    // sends its item aside, into a hidden folder that is put in place as the
    // hidden folder of fewer items is, questions and all.
    const bool direct = !grouped && nodes.size() > kItemsWrittenInPlace && writesStraightIn(nodes, destination);
    QString hidden;
    if (direct) {
        beginExtractionInto(destination, destination);
    } else {
        hidden = makeHiddenFolder(destination);
        if (hidden.isEmpty()) {
            cannotExtract();
            endExtractionRequest(false);
            return;
        }
        beginExtractionInto(hidden, destination);
        int error = 0;
        if (grouped && m_extractionDestination->makeFolder({HCEncodeNativeName(group).toStdString()}, &error)
                           != VFDestination::Result::Done) {
            removeTree(hidden);
            cannotExtract();
            endExtractionRequest(false);
            return;
        }
        prepareExtractedNodesWithNodes(nodes, grouped ? hidden + u'/' + group : hidden);
    }
    const HeldFolder held(hidden);
    VFDestination& made = *m_extractionDestination;
    // What the destination holds now is the user's: only what this request
    // made goes when it stops, wherever it lies by then.
    auto removeWhatWasWritten = [&] {
        made.removeAllMade();
        if (!direct)
            ::rmdir(HCEncodeNativeName(held.currentPath()).constData());
    };

    const std::optional<quint64> freeSpace = HCFreeSpaceProbe::freeBytesOf(destination);
    if (!freeSpace) {
        removeWhatWasWritten();
        // Nothing was extracted: the job must not pass for a success.
        if (plugInStyle)
            cannotExtract();
        endExtractionRequest(false);
        return;
    }
    setFreeDiskSpace(*freeSpace);
    if (disk) {
        // Nothing changes the list while the disk model reads it: it is
        // handed over, not copied.
        const HCExtractedNodes files = std::move(m_extractedNodes);
        disk->extractFiles(files);
    }
    m_extractedNodes.clear();
    const QString warning = disk ? disk->takeExtractionWarning() : QString();

    if (!isDocumentCancelling() && !isDocumentClosing() && !direct && held.hasLeftItsPath()) {
        // The destination was moved or removed while the entries were
        // written: nothing can be put where it was asked, and nothing is
        // left hidden where it went.
        removeWhatWasWritten();
        cannotExtract();
        endExtractionRequest(false);
        return;
    }
    if (isDocumentCancelling() || isDocumentClosing()) {
        // All of a stopped extraction goes.
        removeWhatWasWritten();
        endExtractionRequest(true);
        return;
    }
    // A folder named after the archive that received nothing (every entry
    // passed over) is not put in the destination: only an empty folder can
    // be removed so.
    if (grouped)
        ::rmdir(HCEncodeNativeName(hidden + u'/' + group).constData());
    // What went aside comes into place below the folder the run wrote in,
    // then the hidden folder's items into the destination.
    QStringList kept = placeItemsSetAside(made, direct ? destination : hidden);
    QStringList renamed;
    if (!direct && !isDocumentCancelling() && !isDocumentClosing())
        kept += moveExtractedItems(hidden, destination, &renamed);
    Workspace::playSystemSound(QStringLiteral("VolumeMount"));
    // One warning for the request: what stayed out of the archive's entries,
    // and what stayed out of the destination.
    QStringList parts;
    if (!warning.isEmpty())
        parts << warning;
    if (!renamed.isEmpty())
        parts << tr("These items' names are not UTF-8, and the destination holds items of those names: they are put "
                    "in place under their names as shown: %1.")
                     .arg(renamed.join(QLatin1String(", ")));
    if (!kept.isEmpty())
        parts << tr("These items could not be put in place, so what the destination held under their names is "
                    "kept: %1")
                     .arg(kept.join(QLatin1String(", ")));
    if (disk && !parts.isEmpty() && !isDocumentClosing() && !isDocumentCancelling())
        disk->reportWarning(parts.join(QLatin1String("\n\n")));
    // Whatever was not put in place goes: refused replacements.
    made.removeAside();
    if (!direct) {
        made.removeAllMade();
        ::rmdir(HCEncodeNativeName(hidden).constData());
    }
    endExtractionRequest(true);
}

bool HCTreeModel::writesStraightIn(const QList<VFNodePtr>& nodes, const QString& destination)
{
    m_extractionFolder = destination;
    prepareExtractedNodesWithNodes(nodes, destination);
    const std::optional<QStringList> listed = topNamesOfExtraction(destination);
    HCDiskModel* disk = diskModel();
    const bool direct = listed && !listed->isEmpty() && (!disk || disk->writesItemsUnderShownNames())
                        && HCNoneOfNamesIn(destination, *listed);
    // Only the look needed them: the run notes what it makes.
    m_extractedTopNames.reset();
    if (!direct) {
        // Made again for the hidden folder.
        m_extractedNodes.clear();
        setTotalBytes(0);
    }
    return direct;
}

std::optional<QStringList> HCTreeModel::topNamesOfExtraction(const QString& folder) const
{
    if (m_extractedTopNames)
        return m_extractedTopNames;
    // Items of one top-level item follow each other: each name is taken once.
    QStringList names;
    QString last;
    auto add = [&](QStringView path) {
        if (path.size() <= folder.size() + 1 || path[folder.size()] != u'/' || !path.startsWith(folder))
            return false;
        QStringView name = path.sliced(folder.size() + 1);
        name = name.left(name.indexOf(u'/'));
        if (name != last) {
            last = name.toString();
            names << last;
        }
        return true;
    };
    for (const HCExtractedEntry& entry : m_extractedNodes.entries())
        if (!add(m_extractedNodes.pathOf(entry)))
            return std::nullopt;
    for (const auto& item : m_extractedNodes)
        if (!add(item.second.value(0).toString()))
            return std::nullopt;
    names.removeDuplicates();
    return names;
}

// Only the top-level items are compared with the destination: a folder that
// exists there is replaced whole, never merged. Answers the names of the
// items that stayed out.
QStringList HCTreeModel::moveExtractedItems(const QString& hidden, const QString& destination, QStringList* renamed)
{
    // Names as the items have them, bytes that need not be UTF-8 included.
    QStringList names;
    if (DIR* dir = ::opendir(HCEncodeNativeName(hidden).constData())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names << HCDecodeNativeName(entry->d_name);
        ::closedir(dir);
    }
    names.sort();
    QStringList kept;
    HCDiskModel* disk = diskModel();
    for (QString name : names) {
        QString target = destination + u'/' + name;
        // An item written under bytes of its own whose name is taken goes in
        // under the name the window shows, asked about as any other.
        const QString shown = disk && existsOnDisk(target) ? disk->shownNameOf(HCEncodeNativeName(name)) : QString();
        if (!shown.isEmpty() && shown != name && !existsOnDisk(hidden + u'/' + shown)
            && renameWithoutReplacing(hidden + u'/' + name, hidden + u'/' + shown)) {
            *renamed << shown;
            name = shown;
            target = destination + u'/' + name;
        }
        if (existsOnDisk(target) || isNumberingNames()) {
            switch (settleClash(hidden + u'/' + name, destination, name)) {
            case Clash::Placed:
                continue;
            case Clash::Kept:
                kept << name;
                continue;
            case Clash::Refused:
                continue;
            case Clash::Stopped:
                return {};
            }
        }
        if (!moveWithoutReplacing(hidden + u'/' + name, target))
            kept << name;
    }
    return kept;
}

bool HCTreeModel::isNumberingNames() const
{
    return m_document && m_document->nameClashPolicy() == HCModelDocument::NameClash::Number;
}

HCTreeModel::Clash HCTreeModel::settleClash(const QString& from, const QString& folder, const QString& name)
{
    if (isNumberingNames())
        return HCMoveToFreeNumberedName(from, folder, name).isEmpty() ? Clash::Kept : Clash::Placed;
    if (!m_applyOverwriteToAll) {
        // Paused before asking, so that an answer cannot come first.
        m_isInfoPaused.set(true);
        HCPerformOnMainThread(this, [this, name] { showOverwriteInfo(name, false); }, false);
        waitWhileInfoPaused();
        // Stopping at a question stops asking: the rest stays out.
        if (isDocumentClosing() || isDocumentCancelling())
            return Clash::Stopped;
    }
    if (!m_overwrite)
        return Clash::Refused;
    if (!Workspace::recycleItem(folder + u'/' + name))
        return Clash::Kept;
    return moveWithoutReplacing(from, folder + u'/' + name) ? Clash::Placed : Clash::Kept;
}

QStringList HCTreeModel::placeItemsSetAside(VFDestination& made, const QString& root)
{
    if (!made.hasAside())
        return {};
    QStringList kept;
    mergeSetAside(made, QFile::decodeName(QByteArray::fromStdString(made.asidePath())), root, &kept);
    return kept;
}

// A name free below the root takes the item at once; a folder the run made
// there takes what went aside below it; another's item is asked about (or
// the item numbered), as in the hidden folder. False where a stop came.
bool HCTreeModel::mergeSetAside(VFDestination& made, const QString& from, const QString& into, QStringList* kept)
{
    QStringList names;
    if (DIR* dir = ::opendir(HCEncodeNativeName(from).constData())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names << HCDecodeNativeName(entry->d_name);
        ::closedir(dir);
    }
    names.sort();
    const int intoFolder = ::open(HCEncodeNativeName(into).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (const QString& name : names) {
        const QByteArray native = HCEncodeNativeName(name);
        VFItemIdentity there;
        VFItemIdentity mine;
        const bool taken = intoFolder != -1 && VFItemIdentity::at(intoFolder, native.constData(), &there);
        if (taken && there.isFolder() && made.isMadeAt(intoFolder, native.constData())
            && VFItemIdentity::at(AT_FDCWD, HCEncodeNativeName(from + u'/' + name).constData(), &mine) && mine.isFolder()) {
            if (!mergeSetAside(made, from + u'/' + name, into + u'/' + name, kept)) {
                ::close(intoFolder);
                return false;
            }
            continue;
        }
        if (!taken && !isNumberingNames()) {
            if (!moveWithoutReplacing(from + u'/' + name, into + u'/' + name))
                *kept << name;
            continue;
        }
        const Clash clash = settleClash(from + u'/' + name, into, name);
        if (clash == Clash::Kept)
            *kept << name;
        if (clash == Clash::Stopped) {
            if (intoFolder != -1)
                ::close(intoFolder);
            return false;
        }
    }
    if (intoFolder != -1)
        ::close(intoFolder);
    return true;
}

void HCTreeModel::extractNodesOpenWithApp(const QList<VFNodePtr>& nodes, const QString& application)
{
    bool idle = false;
    if (!m_processingDocument.compare_exchange_strong(idle, true))
        return;
    HCDiskModel* disk = diskModel();
    auto cannotPreview = [disk] {
        if (disk)
            HCPerformOnMainThread(disk, [disk] { disk->showFileIOError(tr("Can't create temporary file for preview.")); },
                                  true);
    };
    const QString scratch = SupportFolder::temporaryFolder(QStringLiteral("tempApp"));
    QDir().mkpath(scratch);
    // Each request writes into a folder of its own: two documents may open
    // files of one name at once, and what a stopped request wrote goes with
    // its folder, not with another's files.
    const QString own = makeHiddenFolder(scratch);
    if (own.isEmpty()) {
        cannotPreview();
        endExtractionRequest(false);
        return;
    }
    setTotalBytes(0);
    m_extractedNodes.clear();
    beginExtractionInto(own, scratch);
    prepareExtractedNodesWithNodes(nodes, own);

    const std::optional<quint64> freeSpace = HCFreeSpaceProbe::freeBytesOf(own);
    if (!freeSpace) {
        removeTree(own);
        endExtractionRequest(false);
        return;
    }
    setFreeDiskSpace(*freeSpace);
    // The work list is this request's own from here: the next request may
    // start while these files are opened.
    const HCExtractedNodes extracted = std::move(m_extractedNodes);
    if (disk)
        disk->extractFiles(extracted);
    const bool stopped = isDocumentCancelling() || isDocumentClosing();
    const QString warning = disk ? disk->takeExtractionWarning() : QString();
    HCModelDocument* document = m_document;
    endExtractionRequest(true);
    if (stopped) {
        removeTree(own);
        return;
    }
    if (!warning.isEmpty())
        disk->reportWarning(warning);

    for (const QString& path : extracted.paths()) {
        // Gone with a folder that was opened before it.
        if (!existsOnDisk(path))
            continue;
        const QString opened = moveToUniqueName(path, scratch);
        if (opened.isEmpty()) {
            cannotPreview();
            if (document)
                document->setCancelling(false);
            break;
        }
        struct stat st;
        if (::lstat(QFile::encodeName(opened).constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::chmod(QFile::encodeName(opened).constData(), 0400);
        if (!Workspace::openFile(opened, application))
            HCPerformOnMainThread(this, [this, opened] { showDefaultPreviewAppAlert(opened); }, true);
    }
    // What was not opened: the rest of a failed request.
    removeTree(own);
}

// Format hook; the base lists nothing.
void HCTreeModel::prepareExtractedNodesWithNodes(const QList<VFNodePtr>&, const QString&) {}
