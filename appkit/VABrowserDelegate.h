#pragma once
// What a VABrowser asks of its delegate. Every method is optional; the
// defaults say "not handled" (no rows, no drop, nothing renamed).

#include "NotificationCenter.h"

#include <QDropEvent>
#include <QMimeData>
#include <QModelIndexList>
#include <QString>
#include <QStringList>
#include <QUrl>

class QMenu;
class VABrowser;
class VABrowserCellData;

class VABrowserDelegate {
public:
    virtual ~VABrowserDelegate() = default;

    // The rows of a column; asked when the column is loaded or reloaded.
    virtual int browserNumberOfRowsInColumn(VABrowser* /*browser*/, int /*column*/) { return 0; }
    // Fills a row's cell the first time it is shown.
    virtual void browserWillDisplayCell(VABrowser* /*browser*/, VABrowserCellData& /*cell*/, int /*row*/, int /*column*/) {}

    // A drag entered a column: the operation it gets there, IgnoreAction to
    // refuse the column. `row` is the row under the pointer, or the number of
    // rows when the pointer is below the last one.
    virtual Qt::DropAction browserValidateDrop(VABrowser* /*browser*/, const QDropEvent& /*info*/, int /*column*/,
                                               int /*row*/)
    {
        return Qt::IgnoreAction;
    }
    // The drop into a column that took the drag; same row rule.
    virtual bool browserAcceptDrop(VABrowser* /*browser*/, const QDropEvent& /*info*/, int /*column*/, int /*row*/)
    {
        return false;
    }

    // In-place editing ended with `value` typed for the row of the column whose
    // path is `columnPath` (a null string when nothing was typed).
    virtual void browserSetObjectValue(VABrowser* /*browser*/, const QString& /*value*/, const QString& /*columnPath*/,
                                       int /*row*/)
    {
    }

    // After each posting of VABrowserPathDidChangeNotification.
    virtual void browserPathDidChange(const Notification& /*notification*/) {}
    // Fills the contextual menu of a column; an empty menu is not shown.
    virtual void viewNeedsUpdateForContextualMenu(VABrowser* /*browser*/, QMenu* /*menu*/) {}
    virtual void viewDraggingEntered(const Notification& /*notification*/) {}
    virtual void viewDraggingExited(const Notification& /*notification*/) {}
};

// The drag-source methods. Which kind of drag a column starts depends on which
// of them the delegate has before any is called, so each is an interface of
// its own that a delegate takes on beside VABrowserDelegate. Having the
// pasteboard one together with either promised-file one is an error.

class VABrowserPasteboardWriting {
public:
    virtual ~VABrowserPasteboardWriting() = default;
    // Writes the dragged cells to the drag's data; true starts the drag.
    virtual bool browserWriteCells(VABrowser* browser, const QModelIndexList& cells, int column, QMimeData* pasteboard) = 0;
};

class VABrowserPromisedFileTypesWriting {
public:
    virtual ~VABrowserPromisedFileTypesWriting() = default;
    // Adds the promised files' types (extensions) to `types`; true starts the drag.
    virtual bool browserWritePromisedFileTypes(VABrowser* browser, QStringList& types, const QModelIndexList& cells,
                                               int column) = 0;
};

class VABrowserPromisedFilesProviding {
public:
    virtual ~VABrowserPromisedFilesProviding() = default;
    // The drop target asked for the files: create them in `destination` and
    // answer their names. Called at most once per drag.
    virtual QStringList browserNamesOfPromisedFilesDroppedAtDestination(VABrowser* browser, const QUrl& destination) = 0;
};
