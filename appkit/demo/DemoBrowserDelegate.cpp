/*
 * Answers a column browser's questions from a DemoNode tree: rows, cells, drops, renames and
 * drags. Columns are resolved afresh on each call, by path from the root, so no node pointer but
 * the root is kept between calls. Edits go into the tree first, and the browser is then told which
 * column to reload. Dragging out takes two calls in order: the first records the paths in
 * draggedPaths, the second creates files from them. Counters and request logs are updated before
 * any early return, so refused requests are recorded too.
 */
#include "DemoBrowserDelegate.h"

#include "VABrowser.h"
#include "VABrowserCellData.h"
#include "VABrowserMatrix.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QStyle>

// The tree is not owned: whoever made it must keep it alive as long as this delegate.
DemoBrowserDelegate::DemoBrowserDelegate(DemoNode* root, QObject* parent) : QObject(parent), m_root(root) {}

// Null when the column's path leads to no node, so callers must test the result.
DemoNode* DemoBrowserDelegate::nodeForColumn(VABrowser* browser, int column) const
{
    return nodeAtPath(m_root, browser->pathToColumn(column));
}

int DemoBrowserDelegate::browserNumberOfRowsInColumn(VABrowser* browser, int column)
{
    const DemoNode* folder = nodeForColumn(browser, column);
    return (folder && !folder->leaf) ? int(folder->children.size()) : 0;
}

void DemoBrowserDelegate::browserWillDisplayCell(VABrowser* browser, VABrowserCellData& cell, int row, int column)
{
    ++cellsFilled;
    const DemoNode* folder = nodeForColumn(browser, column);
    // A row outside the folder leaves the cell as it came.
    if (!folder || row < 0 || row >= int(folder->children.size()))
        return;
    const DemoNode& node = *folder->children[std::size_t(row)];
    cell.stringValue = node.name;
    cell.leaf = node.leaf;
    // Made at the first cell and reused, as this runs for each cell shown. The application object
    // must exist by then.
    static const QPixmap folderIcon = QApplication::style()->standardIcon(QStyle::SP_DirIcon).pixmap(16, 16);
    static const QPixmap fileIcon = QApplication::style()->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16);
    cell.image = node.leaf ? fileIcon : folderIcon;
}

// Picks the folder that receives a drop. A row holding a folder gives that folder; a file's row,
// or a row out of range such as -1, gives the column's own folder.
DemoNode* DemoBrowserDelegate::dropFolder(VABrowser* browser, int column, int row) const
{
    DemoNode* folder = nodeForColumn(browser, column);
    if (!folder || folder->leaf)
        return nullptr;
    if (row >= 0 && row < int(folder->children.size()) && !folder->children[std::size_t(row)]->leaf)
        return folder->children[std::size_t(row)].get();
    return folder;
}

Qt::DropAction DemoBrowserDelegate::browserValidateDrop(VABrowser* browser, const QDropEvent& info, int column, int row)
{
    validations.append({column, row});
    const bool copyable = VABrowserMatrix::sourceOperationMask(info).testFlag(Qt::CopyAction);
    // Copying is the one action offered, because browserAcceptDrop() adds entries and takes
    // nothing away from the source.
    if (refuseDrops || !info.mimeData()->hasUrls() || !copyable || !dropFolder(browser, column, row))
        return Qt::IgnoreAction;
    return Qt::CopyAction;
}

bool DemoBrowserDelegate::browserAcceptDrop(VABrowser* browser, const QDropEvent& info, int column, int row)
{
    drops.append({column, row});
    DemoNode* folder = dropFolder(browser, column, row);
    if (!folder)
        return false;
    for (const QUrl& url : info.mimeData()->urls()) {
        // A URL path ending in "/" has an empty file name and is skipped. A name already in the
        // folder is skipped too, since nodes are found by name. Whatever was dropped is added as a
        // leaf.
        const QString name = QFileInfo(url.path()).fileName();
        if (!name.isEmpty() && !folder->child(name))
            folder->addChild(name, true);
    }
    // A drop into the column's own folder reloads that column. A drop onto a folder's row in
    // column 0 reloads column 1, where such a folder's children belong.
    browser->reloadColumn(folder == nodeForColumn(browser, column) ? column : column + 1);
    return true;
}

// The null check on the path matters because nodeAtPath() finds no components in a null path and
// would return the root, so a row there would be renamed.
void DemoBrowserDelegate::browserSetObjectValue(VABrowser* browser, const QString& value, const QString& columnPath, int row)
{
    commits.append({value, columnPath, row});
    // Without a path nothing was typed.
    DemoNode* folder = columnPath.isNull() ? nullptr : nodeAtPath(m_root, columnPath);
    if (!folder || row < 0 || row >= int(folder->children.size()))
        return;
    DemoNode& node = *folder->children[std::size_t(row)];
    // Sibling names must stay distinct, or nodeAtPath() would reach only the first of them.
    if (value.isEmpty() || value == node.name || folder->child(value))
        return;
    // Paths are built from names, so this also changes the path of everything below the node.
    node.name = value;
    if (reloadOnCommit)
        browser->reloadColumn(browser->columnOfMatrix(browser->matrixInColumn(browser->lastColumn())));
}

void DemoBrowserDelegate::browserPathDidChange(const Notification& notification)
{
    ++pathChanges;
    // With another sender lastPath keeps its value, and the signal repeats it.
    if (auto* browser = qobject_cast<VABrowser*>(notification.object))
        lastPath = browser->path();
    emit pathChanged(lastPath);
}

void DemoBrowserDelegate::viewNeedsUpdateForContextualMenu(VABrowser* browser, QMenu* menu)
{
    ++menusFilled;
    if (!menuHasItems)
        return;
    menu->addAction(tr("Path: %1").arg(browser->path()));
    // The selection is read when the entry is chosen, not when the menu is filled. With the
    // browser as context, the connection ends when the browser is destroyed.
    menu->addAction(tr("Rename"), browser, [browser] {
        const int column = browser->selectedColumn();
        if (column >= 0)
            browser->editColumn(column, browser->selectedRowInColumn(column), true);
    });
}

void DemoBrowserDelegate::viewDraggingEntered(const Notification& /*notification*/)
{
    ++enteredNotes;
}

void DemoBrowserDelegate::viewDraggingExited(const Notification& /*notification*/)
{
    ++exitedNotes;
}

bool DemoBrowserDelegate::browserWritePromisedFileTypes(VABrowser* browser, QStringList& types, const QModelIndexList& cells,
                                                        int column)
{
    draggedPaths.clear();
    QString folder = browser->pathToColumn(column);
    // The root's path already ends in a slash: "/" gives "/File 01.txt", while "/Folder 01" needs
    // one added before the name.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    for (const QModelIndex& cell : cells) {
        const QString name = cell.data().toString();
        draggedPaths.append(folder + name);
        const QString extension = QFileInfo(name).suffix();
        // Each extension is listed once: "File 01.txt" and "File 02.txt" together add a single
        // "txt". Names without a suffix add none.
        if (!extension.isEmpty() && !types.contains(extension))
            types.append(extension);
    }
    return !cells.isEmpty();
}

QStringList DemoBrowserDelegate::browserNamesOfPromisedFilesDroppedAtDestination(VABrowser* /*browser*/, const QUrl& destination)
{
    promiseDestinations.append(destination);
    const QDir target(destination.toLocalFile());
    QStringList names;
    for (const QString& path : draggedPaths) {
        // Looked up again by path, so an entry renamed or gone since the drag began is left out.
        const DemoNode* node = nodeAtPath(m_root, path);
        if (!node)
            continue;
        // A leaf becomes a file holding its own name and a newline; a folder becomes an empty
        // directory. Entries that cannot be created are missing from the returned names.
        if (node->leaf) {
            QFile file(target.filePath(node->name));
            if (!file.open(QIODevice::WriteOnly))
                continue;
            file.write(node->name.toUtf8() + '\n');
        } else if (!target.mkdir(node->name)) {
            continue;
        }
        names.append(node->name);
    }
    return names;
}
