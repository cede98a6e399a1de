#pragma once
// What the archive window's views ask of their owner. Items are tree nodes;
// an item of nullptr stands for the root. Every method but the tree answers
// is optional: the defaults say "not handled".

#include "NotificationCenter.h"
#include "VFNode.h"

#include <QDropEvent>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>

class QDrag;
class QKeyEvent;
class QMenu;
class QWidget;

// The contextual menu of any view: a menu that stays empty is not shown.
class HCContextualMenuDelegate {
public:
    virtual ~HCContextualMenuDelegate() = default;
    virtual void viewNeedsUpdateForContextualMenu(QWidget* /*view*/, QMenu* /*menu*/) {}
};

// Dragging out as promised files and dropping files in.
class HCDragDelegate {
public:
    virtual ~HCDragDelegate() = default;
    // Sets the dragged entries and adds their file types; false refuses the drag.
    virtual bool viewWritePromisedFileTypes(QWidget* /*view*/, const QList<VFNode*>& /*items*/, QStringList& /*types*/)
    {
        return false;
    }
    // The names the dragged entries' files will have, for a drop target
    // that looks at the drag before it is dropped.
    virtual QStringList viewNamesOfPromisedFiles(QWidget* /*view*/) { return {}; }
    // The drag was dropped and the target asked for the files: make them in
    // `destination`.
    virtual QStringList viewNamesOfPromisedFilesDroppedAtDestination(QWidget* /*view*/, const QUrl& /*destination*/)
    {
        return {};
    }
    // A drop over `item` (nullptr: the shown folder) at `childIndex` (-1 on
    // the item itself).
    virtual Qt::DropAction viewValidateDrop(QWidget* /*view*/, const QDropEvent& /*info*/, VFNode* /*item*/,
                                            int /*childIndex*/)
    {
        return Qt::IgnoreAction;
    }
    virtual bool viewAcceptDrop(QWidget* /*view*/, const QDropEvent& /*info*/, VFNode* /*item*/, int /*childIndex*/)
    {
        return false;
    }
};

// Starts a drag of the items as promised files: the delegate sets the
// dragged entries and types, and makes the files when the drag has been
// dropped and the target asks for them.
void HCStartPromisedDrag(QWidget* view, HCDragDelegate* delegate, const QList<VFNode*>& items, const QPixmap& image);

// Runs a drag to its end. Replaceable, so that a drop can be made without a
// pointer (tests).
using HCDragRunner = std::function<Qt::DropAction(QDrag* drag)>;
void HCSetDragRunner(HCDragRunner runner);
Qt::DropAction HCRunDrag(QDrag* drag);

// Ctrl+Delete or Ctrl+Backspace without Meta: the views' delete command.
bool HCIsDeleteKey(const QKeyEvent* event);
// Lets the delegate fill the view's contextual menu; shows it when it got items.
void HCShowContextualMenu(QWidget* view, HCContextualMenuDelegate* delegate, const QPoint& globalPosition);
// Shows a filled contextual menu. Replaceable, so that tests need not answer
// a menu that waits for the pointer.
using HCContextualMenuRunner = std::function<void(QWidget* view, QMenu* menu, const QPoint& globalPosition)>;
void HCSetContextualMenuRunner(HCContextualMenuRunner runner);
// The answers to a drag moving over a view and to its drop, given what the
// view's validation made of the place under the pointer.
void HCAnswerDragMove(QDragMoveEvent* event, Qt::DropAction operation);
void HCAnswerDrop(QWidget* view, HCDragDelegate* delegate, QDropEvent* event, Qt::DropAction operation, VFNode* item,
                  int childIndex);

// Entries are dropped in only as local files from outside this program.
bool HCDropHasFilesFromOutside(const QDropEvent& event);
// The dropped files' paths.
QStringList HCDroppedFilePaths(const QMimeData* data);
