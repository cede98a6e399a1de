// Entries dragged out arrive as files; files dropped in are added.
#include "HCMainWinController.h"

#include "HCBrowser.h"
#include "HCDocument.h"
#include "TimeSource.h"
#include "VABrowserCellData.h"

#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {
void addExtensions(const QList<VFNode*>& nodes, QStringList& types)
{
    for (const VFNode* node : nodes) {
        const QString extension = HCPathExtension(HCRecord(node)->nameView());
        if (!types.contains(extension))
            types << extension;
    }
}
}  // namespace

bool HCMainWinController::hasAttachedSheet() const
{
    if (!isWindowLoaded())
        return false;
    for (const QDialog* dialog : const_cast<HCMainWinController*>(this)->window()->findChildren<QDialog*>())
        if (dialog->isVisible() && dialog->windowModality() != Qt::NonModal)
            return true;
    return false;
}

// Dragging out ---------------------------------------------------------------------

bool HCMainWinController::viewWritePromisedFileTypes(QWidget* view, const QList<VFNode*>& rows, QStringList& types)
{
    if (isDocumentProcessing())
        return false;
    QList<VFNode*> items = rows;
    items.removeAll(nullptr);
    QList<VFNodePtr> nodes;
    if (view == m_iconView) {
        for (VFNode* item : items)
            nodes << VFNodePtr(item);
    } else {
        // An entry inside a dragged folder goes with the folder.
        const QSet<const VFNode*> dragged(items.cbegin(), items.cend());
        for (VFNode* item : items) {
            bool inside = false;
            for (const VFNode* up = item->parent(); up && !inside; up = up->parent())
                inside = dragged.contains(up);
            if (!inside)
                nodes << VFNodePtr(item);
        }
    }
    if (nodes.isEmpty())
        return false;
    m_draggedNodes = nodes;
    // Every dragged row names its type, also one that goes with its folder.
    addExtensions(items, types);
    return true;
}

bool HCMainWinController::browserWritePromisedFileTypes(VABrowser* browser, QStringList& types,
                                                        const QModelIndexList& cells, int column)
{
    const QString folder = column <= 0 ? QStringLiteral("/") : browser->pathToColumn(column);
    QList<VFNode*> items;
    for (const QModelIndex& cell : cells)
        if (const VABrowserCellData* data = VABrowser::cellForIndex(cell))
            if (VFNode* node = nodeForFullName(folder == QLatin1String("/") ? u'/' + data->stringValue
                                                                             : folder + u'/' + data->stringValue))
                items << node;
    // Cells of one column: none is inside another.
    return viewWritePromisedFileTypes(m_iconView, items, types);
}

QStringList HCMainWinController::viewNamesOfPromisedFiles(QWidget*)
{
    // As the extraction names them in the drag's empty folder: a name that
    // comes again gets a number.
    QStringList names;
    for (const VFNodePtr& node : std::as_const(m_draggedNodes)) {
        const QString name = HCRecord(node.get())->name();
        QString free = name;
        for (int counter = 2; names.contains(free); ++counter)
            free = HCNumberedName(name, counter);
        names << free;
    }
    return names;
}

QStringList HCMainWinController::viewNamesOfPromisedFilesDroppedAtDestination(QWidget*, const QUrl& destination)
{
    const QString folder = destination.toLocalFile();
    if (folder.isEmpty() || m_draggedNodes.isEmpty())
        return {};
    // The drop target reads the files as soon as it has their names, so the
    // names are handed over once the extraction has finished; the window
    // keeps serving the extraction's calls (and questions) meanwhile.
    auto done = std::make_shared<std::atomic<bool>>(false);
    const bool started = startWorker([nodes = m_draggedNodes, folder, done](HCTreeModel* tree) {
        tree->extractNodesToDestination(nodes, folder);
        *done = true;
    });
    if (!started)
        return {};
    while (!*done) {
        QEventLoop round;
        QTimer::singleShot(10, &round, &QEventLoop::quit);
        round.exec();
    }
    // The folder is the drag's own: what it holds is what was extracted,
    // under the names the extraction gave (two dragged entries of one name
    // come out as NAME and NAME 2).
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList HCMainWinController::browserNamesOfPromisedFilesDroppedAtDestination(VABrowser* browser,
                                                                                 const QUrl& destination)
{
    return viewNamesOfPromisedFilesDroppedAtDestination(browser, destination);
}

// Dropping in ------------------------------------------------------------------------

bool HCMainWinController::acceptsDropsFrom(const QDropEvent& info) const
{
    HCDocument* doc = archiveDocument();
    return doc && doc->areFilesAppendable() && !hasAttachedSheet() && !isDocumentProcessing()
        && HCDropHasFilesFromOutside(info);
}

VFNode* HCMainWinController::dropTarget(VFNode* folder, int childIndex, int rows) const
{
    if (childIndex >= 0 && childIndex < rows)
        if (VFNode* child = folder->childAtIndex(childIndex); child && !HCRecord(child)->isLeaf())
            return child;
    return folder;
}

Qt::DropAction HCMainWinController::viewValidateDrop(QWidget* view, const QDropEvent& info, VFNode* item, int)
{
    if (view == m_tableView || !acceptsDropsFrom(info))
        return Qt::IgnoreAction;
    if (view == m_outlineView && item && HCRecord(item)->isLeaf())
        return Qt::IgnoreAction;
    return Qt::CopyAction;
}

bool HCMainWinController::viewAcceptDrop(QWidget* view, const QDropEvent& info, VFNode* item, int childIndex)
{
    if (viewValidateDrop(view, info, item, childIndex) == Qt::IgnoreAction)
        return false;
    VFNode* folder = folderOf(item);
    VFNode* target = view == m_iconView ? dropTarget(folder, childIndex, folder->numberOfChildren()) : folder;
    addChildren(HCDroppedFilePaths(info.mimeData()), target, false);
    return true;
}

Qt::DropAction HCMainWinController::browserValidateDrop(VABrowser* browser, const QDropEvent& info, int column, int)
{
    VFNode* folder = browserColumnNode(browser, column);
    if (!folder || HCRecord(folder)->isLeaf() || !acceptsDropsFrom(info))
        return Qt::IgnoreAction;
    return Qt::CopyAction;
}

bool HCMainWinController::browserAcceptDrop(VABrowser* browser, const QDropEvent& info, int column, int row)
{
    if (browserValidateDrop(browser, info, column, row) == Qt::IgnoreAction)
        return false;
    VFNode* folder = browserColumnNode(browser, column);
    addChildren(HCDroppedFilePaths(info.mimeData()), dropTarget(folder, row, visibleCount(folder)), false);
    return true;
}

// A drag over the window --------------------------------------------------------------

void HCMainWinController::viewDraggingEntered(const Notification& notification)
{
    if (notification.object != m_iconView && notification.object != m_outlineView && notification.object != m_browser)
        return;
    // Brought forward at once; the application takes the focus only if the
    // drag stays a moment.
    window()->raise();
    m_activateTimer->start();
}

void HCMainWinController::viewDraggingExited(const Notification& notification)
{
    if (notification.object == m_iconView || notification.object == m_outlineView || notification.object == m_browser)
        m_activateTimer->stop();
}
