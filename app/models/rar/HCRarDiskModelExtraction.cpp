// Extracting RAR entries: one engine run per folder of the selection, each
// into a fresh folder of its own, then one run for the AppleDouble partners.
#include "HCRarDiskModel.h"

#include "HCDocument.h"
#include "HCMainThread.h"
#include "HCRarSafeRead.h"
#include "HCSafeDestination.h"
#include "VFAppleDouble.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <utility>

namespace {
// Resource forks stay below 16 MiB on the Mac; a partner far beyond that is
// no metadata, and is not held in memory.
constexpr qsizetype kPartnerLimit = qsizetype(64) << 20;
constexpr qsizetype kListedNames = 20;
constexpr qsizetype kPathBufferSize = 4096;

QString makeFreshFolder(const QString& parent, const char* prefix)
{
    QByteArray pattern = QFile::encodeName(parent) + '/' + prefix + "XXXXXX";
    if (pattern.size() >= kPathBufferSize || !::mkdtemp(pattern.data()))
        return {};
    return QFile::decodeName(pattern);
}

void removeTree(const QString& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}

bool existsOnDisk(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString lastComponentOf(const QString& name)
{
    return name.mid(name.lastIndexOf(u'/') + 1);
}

QString listOf(const QStringList& names)
{
    QString text = names.mid(0, kListedNames).join(QLatin1String(", "));
    if (names.size() > kListedNames)
        text += HCRarDiskModel::tr(" and %1 more").arg(names.size() - kListedNames);
    return text;
}

// Whether the item below the root is a regular file or a folder reached
// without passing through a link; Mac metadata goes nowhere else.
bool isPlainItemInside(const QString& root, const QString& relativePath)
{
    HCSafeDestination destination(root);
    QList<QByteArray> parts;
    if (!destination.isOpen()
        || destination.place(root + u'/' + relativePath, &parts) != HCSafeDestination::Placement::Inside)
        return false;
    QByteArray path = QFile::encodeName(root);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path += '/' + parts[i];
        struct stat st;
        if (::lstat(path.constData(), &st) != 0)
            return false;
        const bool last = i == parts.size() - 1;
        if (S_ISLNK(st.st_mode) || (!last && !S_ISDIR(st.st_mode)) || (last && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)))
            return false;
    }
    return true;
}

// Mac metadata goes into the item's attributes, which a read-only file
// refuses to its owner: it is made writable for that moment.
bool applyAppleDouble(const QString& path, const QByteArray& data)
{
    const std::unique_ptr<VFAppleDouble> codec = VFAppleDouble::appleDoubleWithFilePath(path);
    if (!codec)
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    const bool readOnly = ::lstat(native.constData(), &st) == 0 && !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR);
    if (readOnly)
        ::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR);
    const bool applied = codec->fixForksWithHeaderAsData(data);
    if (readOnly)
        ::chmod(native.constData(), st.st_mode & 07777);
    return applied;
}
}  // namespace

void HCRarDiskModel::extractFiles(const HCExtractedNodes& files)
{
    HCTreeModel* tree = treeModel();
    const quint64 total = tree ? tree->totalBytes() : 0;
    const quint64 available = tree ? tree->freeDiskSpace() : 0;
    setTotalBytes(total);
    if (total >= available) {
        failOperation(tr("Not enough free disk space available to extract files. %1 of free disk space is needed, "
                         "while only %2 is available. Free some disk space before extracting.")
                          .arg(stringForSize(total), stringForSize(available)));
        return;
    }
    const QString root = files.empty() ? QString() : files.begin()->second.value(0).toString();
    const HCRarExtraction extraction =
        files.empty() ? HCRarExtraction() : files.begin()->second.value(1).value<HCRarExtraction>();
    if (extraction.selections.isEmpty() || root.isEmpty()) {
        if (document())
            document()->setCancelling(true);
        return;
    }
    if (isDocumentClosing() || isDocumentCancelling())
        return;
    setProcessingDocument(true);
    resetProgress(total);
    const bool done = extractInto(root, extraction);
    m_destination.clear();
    m_pathInArchive.clear();
    m_recordPartnerFiles = false;
    m_extractedPartnerFiles.clear();
    if (done) {
        setProgressDone(100);
        const QString line = tr("%1 of %2").arg(stringForSize(total), stringForSize(total));
        HCPerformOnMainThread(this, [this, line] { setProgressInfo(line); }, false);
    }
    if (!isDocumentClosing())
        HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
    setProcessingDocument(false);
}

QString HCRarDiskModel::failedItemName() const
{
    // The item the engine was writing, as the archive names it; nothing
    // when the run failed before it wrote anything of its own.
    if (m_destination.isEmpty() || !m_currentExtracted.startsWith(m_destination + u'/'))
        return QString();
    const QString relative = m_currentExtracted.mid(m_destination.size() + 1);
    return m_pathInArchive.isEmpty() ? relative : m_pathInArchive + u'/' + relative;
}

bool HCRarDiskModel::extractInto(const QString& root, const HCRarExtraction& extraction)
{
    QStringList notFound;
    m_notPlaced.clear();
    if (!runSelections(root, extraction, &notFound))
        return false;

    // What the selection should have given and did not.
    QStringList locked;
    QStringList failed;
    for (const HCRarExpectedItem& item : extraction.expected) {
        if (existsOnDisk(root + u'/' + item.diskPath))
            continue;
        // Begun in a volume that is not there: the user was told already.
        if (m_skippedNames.contains(item.fullName))
            continue;
        (item.encrypted ? locked : failed) << item.fullName;
    }
    // Items the engine refused to make (links leading out, paths through a
    // link, names longer than the system takes) are said; the rest stays.
    QStringList refused;
    if (m_refusedRun && !m_failedRun && !m_lockedRun)
        refused = std::exchange(failed, {});
    const bool explained = failed.isEmpty() && (!locked.isEmpty() || !refused.isEmpty() || !m_skippedNames.isEmpty());
    if ((m_failedRun && !(failed.isEmpty() && !m_skippedNames.isEmpty())) || ((m_lockedRun || m_refusedRun) && !explained)) {
        QString name = failed.isEmpty() ? failedItemName() : failed.first();
        if (name.isEmpty())
            name = extraction.selections.first().name;
        failOperation(tr("An error occurred while extracting file \"%1\".").arg(name));
        return false;
    }
    if (m_matchedNothing)
        for (const QString& name : std::as_const(failed))
            if (!notFound.contains(name))
                notFound << name;

    QStringList notRestored;
    if (!extraction.partners.isEmpty()) {
        offerStatusInfo(tr("Restoring file resources..."));
        applyPartners(root, extraction, &notRestored);
        if (isDocumentClosing() || isDocumentCancelling())
            return false;
    }

    QStringList warnings;
    if (!locked.isEmpty())
        warnings << tr("Encrypted RAR entries cannot be extracted: %1").arg(listOf(locked));
    if (!refused.isEmpty())
        warnings << tr("These items were not extracted, since they would have been written outside the destination "
                       "folder or through a symbolic link, or their names are longer than the system takes: %1")
                        .arg(listOf(refused));
    if (!notFound.isEmpty())
        warnings << tr("These items were not found in the archive: %1").arg(listOf(notFound));
    if (!m_notPlaced.isEmpty())
        warnings << tr("These items could not be put in place: %1").arg(listOf(m_notPlaced));
    if (!notRestored.isEmpty())
        warnings << tr("An error occurred while restoring Mac contents for these files, which are kept without "
                       "them: %1")
                        .arg(listOf(notRestored));
    if (!warnings.isEmpty() && !isDocumentClosing()) {
        const QString text = warnings.join(QLatin1String("\n\n"));
        reportWarning(text);
    }
    return true;
}

bool HCRarDiskModel::runSelections(const QString& root, const HCRarExtraction& extraction, QStringList* notFound)
{
    m_matchedNothing = m_refusedRun = m_lockedRun = m_failedRun = false;
    m_skippedNames.clear();
    // The folders in the order the selection first names them.
    QStringList folders;
    for (const HCRarSelection& selection : extraction.selections)
        if (!folders.contains(selection.folder))
            folders << selection.folder;

    for (const QString& folder : folders) {
        const QString staging = makeFreshFolder(root, ".rar-");
        if (staging.isEmpty()) {
            failOperation(tr("Can't extract files to specified destination."));
            return false;
        }
        HCRarRun run;
        run.arguments = {"x", "-idq", "-o+"};
        if (!folder.isEmpty())
            run.arguments << "-ap" + folder.toUtf8();
        run.arguments << "--" << archivePath() << QFile::encodeName(staging) + '/';
        QHash<QString, QString> placed;
        for (const HCRarSelection& selection : extraction.selections) {
            if (selection.folder != folder)
                continue;
            run.literalNames.append({selection.name.toUtf8(), selection.withContents});
            placed.insert(lastComponentOf(selection.name), selection.placedName);
        }
        m_pathInArchive = folder;
        m_destination = staging;
        m_recordPartnerFiles = true;
        m_extractedPartnerFiles.clear();
        const rar::RarExitCode code = runEngine(run, nullptr);
        m_recordPartnerFiles = false;
        if (code == rar::RarExitAborted || isDocumentClosing() || isDocumentCancelling()) {
            removeTree(staging);
            if (document())
                document()->setCancelling(true);
            return false;
        }
        // Encrypted entries end in "cannot open"; which ones failed for that
        // reason the expected files tell afterwards.
        if (code == rar::RarExitWarning)
            m_matchedNothing = true;
        else if (code == rar::RarExitCreate)
            m_refusedRun = true;
        else if (code == rar::RarExitOpen)
            m_lockedRun = true;
        else if (code != rar::RarExitSuccess)
            m_failedRun = true;

        // "._" files that came along inside selected folders are metadata:
        // the partner run applies them, so they do not stay as files.
        QSet<QString> partnerPaths;
        for (const HCRarPartner& partner : extraction.partners)
            partnerPaths.insert(partner.diskPath);
        for (const QString& path : std::as_const(m_extractedPartnerFiles)) {
            if (!path.startsWith(staging + u'/'))
                continue;
            QString relative = path.mid(staging.size() + 1);
            const qsizetype slash = relative.indexOf(u'/');
            const QString top = slash < 0 ? relative : relative.left(slash);
            const QString dataPath = relative.left(relative.lastIndexOf(u'/') + 1) + lastComponentOf(relative).mid(2);
            const QString dataTop = dataPath.section(u'/', 0, 0);
            if (!placed.contains(dataTop) || top != dataTop)
                continue;
            const QString placedData = placed.value(dataTop) + dataPath.mid(dataTop.size());
            struct stat st;
            if (partnerPaths.contains(placedData) && ::lstat(QFile::encodeName(path).constData(), &st) == 0
                && S_ISREG(st.st_mode))
                ::unlink(QFile::encodeName(path).constData());
        }

        for (const HCRarSelection& selection : extraction.selections) {
            if (selection.folder != folder)
                continue;
            const QString from = staging + u'/' + lastComponentOf(selection.name);
            if (!existsOnDisk(from)) {
                if (code == rar::RarExitWarning)
                    *notFound << selection.name;
                continue;
            }
            const QString to = root + u'/' + selection.placedName;
            if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                            RENAME_NOREPLACE)
                != 0)
                m_notPlaced << selection.name;
        }
        removeTree(staging);
    }
    return true;
}

void HCRarDiskModel::applyPartners(const QString& root, const HCRarExtraction& extraction, QStringList* notRestored)
{
    const QString staging = makeFreshFolder(root, ".rar-partners-");
    if (staging.isEmpty()) {
        for (const HCRarPartner& partner : extraction.partners)
            *notRestored << partner.diskPath;
        return;
    }
    HCRarRun run;
    run.arguments = {"x", "-idq", "-o+", "--", archivePath(), QFile::encodeName(staging) + '/'};
    for (const HCRarPartner& partner : extraction.partners)
        run.literalNames.append({partner.member.toUtf8(), false});
    m_pathInArchive.clear();
    m_destination = staging;
    const rar::RarExitCode code = runEngine(run, nullptr);
    if (code == rar::RarExitAborted || isDocumentClosing() || isDocumentCancelling()) {
        removeTree(staging);
        if (document())
            document()->setCancelling(true);
        return;
    }
    for (const HCRarPartner& partner : extraction.partners) {
        if (isDocumentClosing() || isDocumentCancelling())
            break;
        QByteArray data;
        const bool read = HCRarReadInside(staging, partner.member, kPartnerLimit, &data);
        if (!isPlainItemInside(root, partner.diskPath))
            continue;
        if (!read || !applyAppleDouble(root + u'/' + partner.diskPath, data))
            *notRestored << partner.diskPath;
    }
    removeTree(staging);
}
