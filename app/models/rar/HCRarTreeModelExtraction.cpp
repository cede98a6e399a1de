// The RAR side of extraction requests: the work list, and previews.
#include "HCRarTreeModel.h"

#include "HCDiskModel.h"
#include "HCEntryRecord.h"
#include "HCFreeName.h"
#include "HCFreeSpaceProbe.h"
#include "HCMainThread.h"
#include "HCRarExtraction.h"
#include "SupportFolder.h"
#include "Workspace.h"

#include <QAnyStringView>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace {
constexpr qsizetype kPathBufferSize = 4096;
constexpr int kUniqueNameAttempts = 100;

bool existsOnDisk(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Moves the item into the folder as its own name without the extension,
// "-", six unique characters and the extension again; the move claims the
// name, so no other preview can take it in between.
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
        if (::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD, QFile::encodeName(unique).constData(),
                        RENAME_NOREPLACE)
            == 0)
            return unique;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

void removeTree(const QString& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}
}  // namespace

// One record under the destination: [destination, HCRarExtraction].
void HCRarTreeModel::prepareExtractedNodesWithNodes(const QList<VFNodePtr>& nodes, const QString& destination)
{
    QList<VFNodePtr> selected;
    for (const VFNodePtr& node : nodes) {
        if (node.get() == root())
            selected += node->children();
        else if (node)
            selected << node;
    }
    QSet<const VFNode*> selectedSet;
    for (const VFNodePtr& node : selected)
        selectedSet.insert(node.get());

    HCRarExtraction extraction;
    extraction.everything = selected.size() == root()->numberOfChildren() && selectedSet.size() == selected.size()
                            && std::all_of(selected.cbegin(), selected.cend(),
                                           [this](const VFNodePtr& node) { return node->parent() == root(); });
    extraction.selections.reserve(selected.size());
    // At least one item each; a folder's grow the list further.
    extraction.expected.reserve(selected.size());
    // Items of one folder, each chosen once, have names of their own: only
    // items of several folders can meet one another's names at the top.
    const bool oneFolder = selectedSet.size() == selected.size() && std::all_of(selected.cbegin(), selected.cend(), [&selected](const VFNodePtr& node) {
        return node->parent() == selected.front()->parent();
    });
    QSet<QString> topNames;
    if (!oneFolder)
        topNames.reserve(selected.size());
    QElapsedTimer sinceStatus;
    // A stack, not recursion: archives can nest deeper than a thread's stack.
    // One for all the selection: most items are a file alone. The flag: the
    // item hangs below a file.
    std::vector<std::tuple<const VFNode*, QString, bool>> pending;
    for (const VFNodePtr& node : selected) {
        if (isDocumentClosing() || isDocumentCancelling())
            return;
        const HCEntryRecord* record = HCRecord(node.get());
        if (!record)
            continue;
        // Selected with its folder: it comes out inside it, once.
        bool inSelectedFolder = false;
        for (const VFNode* parent = node->parent(); parent && !inSelectedFolder; parent = parent->parent())
            inSelectedFolder = selectedSet.contains(parent);
        if (inSelectedFolder)
            continue;
        // Workers post faster than the main thread mutes the line: hold back
        // to one line a second here as well.
        if (isStatusInfoUpdateEnabled() && (!sinceStatus.isValid() || sinceStatus.elapsed() >= 1000)) {
            performStatusInfo(tr("Preparing: %1").arg(record->name()), false);
            sinceStatus.start();
        }
        HCRarSelection selection;
        selection.name = record->fullName();
        selection.name.remove(0, 1);
        const qsizetype slash = selection.name.lastIndexOf(u'/');
        selection.folder = slash < 0 ? QStringLiteral("") : selection.name.left(slash);
        // At the top the name is the whole key: one text serves both.
        const bool nameIsKey = slash < 0 && QAnyStringView::equal(record->nameView(), selection.name);
        const QString name = nameIsKey ? selection.name : record->name();
        selection.placedName = oneFolder ? name : HCFreeName(name, topNames);
        selection.withContents = node->numberOfChildren() > 0;
        if (!oneFolder)
            topNames.insert(selection.placedName);
        selection.firstExpected = extraction.expected.size();

        pending.emplace_back(node.get(), selection.placedName, false);
        while (!pending.empty()) {
            const auto [item, path, belowFile] = std::move(pending.back());
            pending.pop_back();
            const HCEntryRecord* itemRecord = HCRecord(item);
            if (!itemRecord)
                continue;
            // Out of view below a file's name: the file is what comes out.
            if (belowFile) {
                extraction.belowFiles << itemRecord->fullName().mid(1);
            } else if (itemRecord->indexOfResFork() != -1) {
                const QString member = itemRecord->value(HCResForkNameKey).toString();
                if (!member.isEmpty())
                    extraction.partners << HCRarPartner{member, path};
            }
            if (itemRecord->isLeaf() && !belowFile) {
                // A selected file is its own item: its texts are shared, not made again.
                extraction.expected << HCRarExpectedItem{item == node.get() ? selection.name : itemRecord->fullName().mid(1),
                                                         path, itemRecord->isEncrypted()};
                addToTotalBytes(itemRecord->sizeNumber());
                addToUnwrittenBytes(itemRecord->sizeNumber() - itemRecord->bytesToWrite());
            }
            for (int i = item->numberOfChildren() - 1; i >= 0; --i) {
                const VFNode* child = item->childAtIndex(i);
                if (const HCEntryRecord* childRecord = HCRecord(child))
                    pending.emplace_back(child, path + u'/' + childRecord->name(), belowFile || itemRecord->isLeaf());
            }
        }
        selection.expectedCount = extraction.expected.size() - selection.firstExpected;
        extraction.selections << std::move(selection);
    }
    QStringList placed;
    placed.reserve(extraction.selections.size());
    for (const HCRarSelection& selection : std::as_const(extraction.selections))
        placed << selection.placedName;
    setExtractedTopNames(std::move(placed));
    extractedNodes().set(destination, QVariantList{destination, QVariant::fromValue(extraction)});
}

void HCRarTreeModel::extractNodesOpenWithApp(const QList<VFNodePtr>& nodes, const QString& application)
{
    if (isProcessingDocument())
        return;
    setProcessingDocument(true);
    HCModelDocument* document = this->document();
    HCDiskModel* disk = document ? document->diskModel() : nullptr;
    auto end = [&](bool showStatus) {
        extractedNodes().clear();
        endExtractionInto();
        const bool closing = isDocumentClosing();
        if (document)
            document->setCancelling(false);
        setProcessingDocument(false);
        if (showStatus && !closing && disk)
            performStatusInfo(tr("%1 files in %2 folders").arg(disk->numberOfFiles()).arg(disk->numberOfFolders()),
                              true);
    };

    const QString scratch = SupportFolder::temporaryFolder(QStringLiteral("tempApp"));
    QDir().mkpath(scratch);
    // Each preview extracts into a folder of its own: two documents may
    // preview files of one name at once.
    QByteArray pattern = QFile::encodeName(scratch) + "/.rar-preview-XXXXXX";
    if (pattern.size() >= kPathBufferSize || !::mkdtemp(pattern.data())) {
        if (disk)
            HCPerformOnMainThread(disk, [disk] { disk->showFileIOError(tr("Can't create temporary file for preview.")); },
                                  true);
        end(false);
        return;
    }
    const QString fresh = QFile::decodeName(pattern);
    setTotalBytes(0);
    extractedNodes().clear();
    beginExtractionInto(fresh, scratch);
    prepareExtractedNodesWithNodes(nodes, fresh);

    const std::optional<quint64> freeSpace = HCFreeSpaceProbe::freeBytesOf(fresh);
    if (!freeSpace) {
        removeTree(fresh);
        end(false);
        return;
    }
    setFreeDiskSpace(*freeSpace);
    const HCExtractedNodes extracted = std::move(extractedNodes());
    if (disk)
        disk->extractFiles(extracted);
    const bool stopped = isDocumentCancelling() || isDocumentClosing();
    const QString warning = disk ? disk->takeExtractionWarning() : QString();
    end(true);
    if (!stopped && !warning.isEmpty())
        disk->reportWarning(warning);
    if (stopped || extracted.empty()) {
        removeTree(fresh);
        return;
    }
    const HCRarExtraction extraction = extracted.begin()->second.value(1).value<HCRarExtraction>();
    for (const HCRarSelection& selection : extraction.selections) {
        const QString path = fresh + u'/' + selection.placedName;
        if (!existsOnDisk(path))
            continue;
        const QString opened = moveToUniqueName(path, scratch);
        if (opened.isEmpty()) {
            if (disk)
                HCPerformOnMainThread(disk, [disk] {
                    disk->showFileIOError(tr("Can't create temporary file for preview."));
                }, true);
            break;
        }
        struct stat st;
        if (::lstat(QFile::encodeName(opened).constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::chmod(QFile::encodeName(opened).constData(), 0400);
        if (!Workspace::openFile(opened, application))
            HCPerformOnMainThread(this, [this, opened] { showDefaultPreviewAppAlert(opened); }, true);
    }
    removeTree(fresh);
    if (document)
        document->setCancelling(false);
}
