/*
 * Connects views with their delegates for dragging entries out, dropping files in and showing
 * contextual menus. A drag out starts in HCStartPromisedDrag(), which asks the delegate for types
 * and names, and runs in HCRunDrag() with copying as its one action; the files are asked for
 * through the callback given to the mime data. Two runners shared by the whole program, empty
 * until set, can take over the running of drags and menus.
 */
#include "HCViewDelegates.h"

#include "SupportFolder.h"
#include "VAPromisedFilesMimeData.h"

#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QWidget>

namespace {
HCDragRunner& dragRunner()
{
    static HCDragRunner runner;
    return runner;
}

HCContextualMenuRunner& menuRunner()
{
    static HCContextualMenuRunner runner;
    return runner;
}
}  // namespace

void HCSetDragRunner(HCDragRunner runner)
{
    dragRunner() = std::move(runner);
}

Qt::DropAction HCRunDrag(QDrag* drag)
{
    if (dragRunner()) {
        const Qt::DropAction action = VAPromisedFilesMimeData::execDrag(drag, Qt::CopyAction, dragRunner());
        // A replaced runner need not start Qt's own drag, which would dispose of the object, so it
        // is deleted here.
        drag->deleteLater();
        return action;
    }
    // Qt disposes of the drag when it ends.
    return VAPromisedFilesMimeData::execDrag(drag, Qt::CopyAction);
}

void HCStartPromisedDrag(QWidget* view, HCDragDelegate* delegate, const QList<VFNode*>& items, const QPixmap& image)
{
    QStringList types;
    if (items.isEmpty() || !delegate || !delegate->viewWritePromisedFileTypes(view, items, types))
        return;
    // The view may be gone when the target asks for the files, and then no names are returned. The
    // delegate is held as a plain pointer and must outlive the drag.
    QPointer<QWidget> guarded(view);
    auto* data = new VAPromisedFilesMimeData(
        [guarded, delegate](const QUrl& destination) {
            return guarded ? delegate->viewNamesOfPromisedFilesDroppedAtDestination(guarded, destination)
                           : QStringList();
        },
        SupportFolder::temporaryFolder(QStringLiteral("tempApp")), types, delegate->viewNamesOfPromisedFiles(view));
    auto* drag = new QDrag(view);
    drag->setMimeData(data);
    if (!image.isNull())
        drag->setPixmap(image);
    HCRunDrag(drag);
}

bool HCDropHasFilesFromOutside(const QDropEvent& event)
{
    // A drag that starts in one of our views promises archive entries: taking
    // it back in would add extracted copies.
    if (event.source() != nullptr || !(event.possibleActions() & Qt::CopyAction))
        return false;
    return !HCDroppedFilePaths(event.mimeData()).isEmpty();
}

QStringList HCDroppedFilePaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << url.toLocalFile();
    return paths;
}

bool HCIsDeleteKey(const QKeyEvent* event)
{
    // Ctrl stands for Command and Meta for Control: Command-Control-Delete is
    // not the delete command.
    return (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)
           && (event->modifiers() & Qt::ControlModifier) && !(event->modifiers() & Qt::MetaModifier);
}

void HCShowContextualMenu(QWidget* view, HCContextualMenuDelegate* delegate, const QPoint& globalPosition)
{
    // The menu lives only until this function returns, so a runner must be done with it by then.
    QMenu menu;
    if (delegate)
        delegate->viewNeedsUpdateForContextualMenu(view, &menu);
    if (menu.isEmpty())
        return;
    if (menuRunner())
        menuRunner()(view, &menu, globalPosition);
    else
        menu.exec(globalPosition);
}

void HCSetContextualMenuRunner(HCContextualMenuRunner runner)
{
    menuRunner() = std::move(runner);
}

void HCAnswerDragMove(QDragMoveEvent* event, Qt::DropAction operation)
{
    if (operation == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    // The chosen operation is set explicitly, as acceptProposedAction() would answer with the
    // source's proposal instead.
    event->setDropAction(operation);
    event->accept();
}

void HCAnswerDrop(QWidget* view, HCDragDelegate* delegate, QDropEvent* event, Qt::DropAction operation, VFNode* item,
                  int childIndex)
{
    if (operation != Qt::IgnoreAction && delegate && delegate->viewAcceptDrop(view, *event, item, childIndex)) {
        // Answered as a copy whichever operation was validated: a source told that its files were
        // moved may delete them.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}
