// Extraction requests: extract into a folder, extract and open.
#include "HCTreeModel.h"

#include "HCNativeNames.h"

#include "HCDiskModel.h"
#include "HCFolderNames.h"
#include "HCFreeSpaceProbe.h"
#include "HCMainThread.h"
#include "SupportFolder.h"
#include "VFPathRule.h"
#include "Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
// Items at the top of a request beyond which writing them in place saves
// what moving them would cost.
constexpr qsizetype kItemsWrittenInPlace = 256;

std::string native(const QString& path)
{
    return HCEncodeNativeName(path).toStdString();
}

QString fromNative(const std::string& path)
{
    return HCDecodeNativeName(QByteArray::fromStdString(path));
}

// Where a run keeps what a later start takes back, should this process die.
std::string journalFolder()
{
    return native(SupportFolder::temporaryFolder(QStringLiteral("jobs")));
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

// The name that an opened file takes beside the others: its own without the
// extension, "-", six unique characters, and the extension again.
std::string uniqueName(const QString& name)
{
    const QString extension = HCPathExtension(name);
    const QString stem = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString unique = stem + u'-';
    for (int i = 0; i < 6; ++i)
        unique += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))]);
    if (!extension.isEmpty())
        unique += u'.' + extension;
    return native(unique);
}
}  // namespace

HCDiskModel* HCTreeModel::diskModel() const
{
    return m_document ? m_document->diskModel() : nullptr;
}

QString HCTreeModel::closingStatusInfo() const
{
    HCDiskModel* disk = diskModel();
    return HCDiskModel::countLine(disk ? disk->numberOfFiles() : 0, disk ? disk->numberOfFolders() : 0);
}

void HCTreeModel::endExtractionRequest(bool showStatus)
{
    const QString status = closingStatusInfo();
    const bool closing = isDocumentClosing();
    m_extractedNodes.clear();
    m_extractedTopNames.reset();
    m_extractionFolder.clear();
    // The request's place, with the record of what it made: freed before
    // the request's end gives its memory back. A request that put nothing
    // in place takes back what it made.
    m_extraction.reset();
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

bool HCTreeModel::beginExtractionInto(const QString& destination, VFStaging::Way way)
{
    m_extraction = VFStaging::open(native(destination), way, journalFolder());
    if (!m_extraction)
        return false;
    m_extractionFolder = fromNative(m_extraction->rootPath());
    return true;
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
    // again. Fewer items go through the hidden folder. Either way a name
    // someone takes meanwhile, at any depth, sends its item aside, into a
    // hidden folder that is put in place as the hidden folder of fewer items
    // is, questions and all; and what a killed request made is taken back
    // at the next start.
    const bool direct = !grouped && nodes.size() > kItemsWrittenInPlace && writesStraightIn(nodes, destination);
    if (!beginExtractionInto(destination, direct ? VFStaging::Way::Straight : VFStaging::Way::Hidden)) {
        cannotExtract();
        endExtractionRequest(false);
        return;
    }
    if (!direct) {
        int error = 0;
        if (grouped && m_extraction->destination().makeFolder({native(group)}, &error) != VFDestination::Result::Done) {
            m_extraction->stop();
            cannotExtract();
            endExtractionRequest(false);
            return;
        }
        prepareExtractedNodesWithNodes(nodes, grouped ? m_extractionFolder + u'/' + group : m_extractionFolder);
    }

    const std::optional<quint64> freeSpace = HCFreeSpaceProbe::freeBytesOf(destination);
    if (!freeSpace) {
        m_extraction->stop();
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

    if (isDocumentCancelling() || isDocumentClosing()) {
        // All of a stopped extraction goes.
        m_extraction->stop();
        endExtractionRequest(true);
        return;
    }
    if (m_extraction->destinationChanged()) {
        // The destination was moved or removed while the entries were
        // written, or its path leads elsewhere by now: nothing can be put
        // where it was asked, and nothing is left where it went. Said, never
        // taken back in silence.
        m_extraction->stop();
        cannotExtract();
        endExtractionRequest(false);
        return;
    }
    // A folder named after the archive that received nothing (every entry
    // passed over) is not put in the destination.
    if (grouped)
        m_extraction->dropIfEmpty(native(group));
    QStringList parts;
    if (!warning.isEmpty())
        parts << warning;
    parts << putExtractionInPlace();
    Workspace::playSystemSound(QStringLiteral("VolumeMount"));
    parts.removeAll(QString());
    if (disk && !parts.isEmpty() && !isDocumentClosing() && !isDocumentCancelling())
        disk->reportWarning(parts.join(QLatin1String("\n\n")));
    endExtractionRequest(true);
}

QStringList HCTreeModel::putExtractionInPlace()
{
    HCDiskModel* disk = diskModel();
    VFStaging::Settle settle;
    settle.decide = [this](const VFStaging::Clash& clash) { return settleClash(clash); };
    settle.discard = [](int folder, const std::string& name) {
        // The trash wants a path: the folder's own, as it is now.
        char link[32];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
        const QString path = QFile::symLinkTarget(QString::fromLatin1(link));
        return !path.isEmpty() && Workspace::recycleItem(path + u'/' + fromNative(name));
    };
    settle.shownName = [disk](const std::string& name) {
        return disk ? native(disk->shownNameOf(QByteArray::fromStdString(name))) : std::string();
    };
    const VFStaging::Placed placed = m_extraction->putInPlace(settle);
    QStringList parts;
    QStringList renamed;
    for (const std::string& name : placed.renamed)
        renamed << fromNative(name);
    QStringList kept;
    for (const std::string& name : placed.kept)
        kept << fromNative(name);
    if (!renamed.isEmpty())
        parts << tr("These items' names are not UTF-8, and the destination holds items of those names: they are put "
                    "in place under their names as shown: %1.")
                     .arg(renamed.join(QLatin1String(", ")));
    if (!kept.isEmpty())
        parts << tr("These items could not be put in place, so what the destination held under their names is "
                    "kept: %1")
                     .arg(kept.join(QLatin1String(", ")));
    return parts;
}

bool HCTreeModel::isNumberingNames() const
{
    return m_document && m_document->nameClashPolicy() == HCModelDocument::NameClash::Number;
}

VFStaging::Decision HCTreeModel::settleClash(const VFStaging::Clash& clash)
{
    if (isNumberingNames())
        return VFStaging::Decision::Number;
    if (!m_applyOverwriteToAll) {
        const QString path = fromNative(clash.path);
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString name = path.mid(slash + 1);
        const QString where = slash < 0 ? QString() : path.left(slash);
        // Paused before asking, so that an answer cannot come first.
        m_isInfoPaused.set(true);
        HCPerformOnMainThread(this, [this, name, where] { showOverwriteInfo(name, false, where); }, false);
        waitWhileInfoPaused();
        // Stopping at a question stops asking: the rest stays out.
        if (isDocumentClosing() || isDocumentCancelling())
            return VFStaging::Decision::Stop;
    }
    return m_overwrite ? VFStaging::Decision::Replace : VFStaging::Decision::Keep;
}

void HCTreeModel::previewNodes(const QList<VFNodePtr>& nodes, const QString& scratch, const QString& application,
                               const std::function<QStringList(const HCExtractedNodes& extracted)>& opened)
{
    HCDiskModel* disk = diskModel();
    auto cannotPreview = [disk] {
        if (disk)
            HCPerformOnMainThread(disk, [disk] { disk->showFileIOError(tr("Can't create temporary file for preview.")); },
                                  true);
    };
    QDir().mkpath(scratch);
    // Each request writes into a folder of its own: two documents may open
    // files of one name at once, and what a stopped request wrote goes with
    // its folder, not with another's files.
    setTotalBytes(0);
    m_extractedNodes.clear();
    if (!beginExtractionInto(scratch, VFStaging::Way::Hidden)) {
        cannotPreview();
        endExtractionRequest(false);
        return;
    }
    prepareExtractedNodesWithNodes(nodes, m_extractionFolder);
    const std::optional<quint64> freeSpace = HCFreeSpaceProbe::freeBytesOf(scratch);
    if (!freeSpace) {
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
    // The request's place outlives the request: the files are opened from it.
    std::unique_ptr<VFStaging> place = std::move(m_extraction);
    const QString root = m_extractionFolder;
    endExtractionRequest(true);
    if (stopped)
        return;
    if (!warning.isEmpty())
        disk->reportWarning(warning);
    for (const QString& path : opened(extracted)) {
        VFDestination::Parts parts;
        const QByteArray relative = HCEncodeNativeName(path.mid(root.size() + 1));
        if (!path.startsWith(root + u'/')
            || VFPathRule::place(std::string_view(relative.constData(), size_t(relative.size())), &parts)
                   != VFPathRule::Placement::Inside)
            continue;
        const QString name = path.mid(path.lastIndexOf(u'/') + 1);
        const std::string moved = place->moveOut(parts, [&name](int) { return uniqueName(name); });
        // Gone with a folder that was opened before it.
        if (moved.empty() && (errno == EPERM || errno == ENOENT))
            continue;
        if (moved.empty()) {
            cannotPreview();
            if (document)
                document->setCancelling(false);
            break;
        }
        const QString openedPath = fromNative(moved);
        struct stat st;
        if (::lstat(moved.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::chmod(moved.c_str(), 0400);
        if (!Workspace::openFile(openedPath, application))
            HCPerformOnMainThread(this, [this, openedPath] { showDefaultPreviewAppAlert(openedPath); }, true);
    }
    // What was not opened goes with the request's place: the rest of a
    // failed request.
}

void HCTreeModel::extractNodesOpenWithApp(const QList<VFNodePtr>& nodes, const QString& application)
{
    bool idle = false;
    if (!m_processingDocument.compare_exchange_strong(idle, true))
        return;
    previewNodes(nodes, SupportFolder::temporaryFolder(QStringLiteral("tempApp")), application,
                 [](const HCExtractedNodes& extracted) { return extracted.paths(); });
}

// Format hook; the base lists nothing.
void HCTreeModel::prepareExtractedNodesWithNodes(const QList<VFNodePtr>&, const QString&) {}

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

