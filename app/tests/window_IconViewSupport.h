/*
 * Puts a real icon view into a window, feeds it from an in-memory tree and sends it synthetic
 * mouse and key events. Nodes added to the tree reach the view on its next reloadData, through the
 * data source callbacks. What the view reports back, such as renames, drops and menu requests, is
 * stored in the source for the test to compare. makeView has to come before anything that uses the
 * view, whose pointer is null until then.
 */
#pragma once
// A small tree for the icon view tests: named nodes, some of them folders,
// and a data source that records what the view asked and told it.

#include "HCIconView.h"
#include "HCIconViewCellEditor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace halcyon::test {

// A null item stands for the root in each direction. Names and folder marks are kept beside the
// nodes, keyed by pointer, so a node put into the tree without add has an empty name and is no
// folder.
struct IconSource : HCIconViewDataSource {
    VFNodePtr root = VFNode::treeNodeWithContent();
    QHash<const VFNode*, QString> names;
    QSet<const VFNode*> folders;
    QList<QPair<QString, VFNode*>> renames;
    int menuRequests = 0;
    int exposedChanges = 0;
    QList<VFNode*> dragged;
    // What the view is told on every validation; Qt::IgnoreAction makes the source refuse a drag.
    Qt::DropAction dropAnswer = Qt::CopyAction;
    QList<QPair<VFNode*, int>> drops;

    // A null parent means the root. The tree keeps the node alive, so the returned pointer is good
    // until the node is removed.
    VFNode* add(VFNode* parent, const QString& name, bool folder = false)
    {
        VFNodePtr node = VFNode::treeNodeWithContent();
        names.insert(node.get(), name);
        if (folder)
            folders.insert(node.get());
        (parent ? parent : root.get())->addChild(node);
        return node.get();
    }
    VFNode* folderOf(VFNode* item) const { return item ? item : root.get(); }

    int iconViewNumberOfChildrenOfItem(HCIconView*, VFNode* item) override { return folderOf(item)->numberOfChildren(); }
    VFNode* iconViewChildOfItem(HCIconView*, int index, VFNode* item) override { return folderOf(item)->childAtIndex(index); }
    QString iconViewObjectValueForItem(HCIconView*, VFNode* item) override { return names.value(item); }
    bool iconViewIsItemBrowsable(HCIconView*, VFNode* item) override { return folders.contains(item); }
    // Records the new name without storing it: after a rename the label still reads as before.
    void iconViewSetObjectValue(HCIconView*, const QString& value, VFNode* item) override { renames.append({value, item}); }
    void iconViewExposedItemDidChange(const Notification&) override { ++exposedChanges; }
    void viewNeedsUpdateForContextualMenu(QWidget*, QMenu*) override { ++menuRequests; }
    bool viewWritePromisedFileTypes(QWidget*, const QList<VFNode*>& items, QStringList& types) override
    {
        dragged = items;
        types << QStringLiteral("txt");
        return true;
    }
    Qt::DropAction viewValidateDrop(QWidget*, const QDropEvent&, VFNode*, int) override { return dropAnswer; }
    bool viewAcceptDrop(QWidget*, const QDropEvent&, VFNode* item, int childIndex) override
    {
        drops.append({item, childIndex});
        return true;
    }
};

// The same source when it drags promised files, and when it writes both kinds.
struct PromisingIconSource : IconSource, HCIconViewPromisedFilesWriting {};
// Offers both ways of writing a drag at once, a contradiction the view has to notice.
struct TwoFacedIconSource : PromisingIconSource, HCIconViewPasteboardWriting {
    bool iconViewWriteItems(HCIconView*, const QList<VFNode*>&, QMimeData*) override { return true; }
};

// A view of the given size showing the source's root.
template <typename Source> struct IconViewFixtureOf : ::testing::Test {
    // Declared before the window, so the window and the view inside it are destroyed while their
    // data source still exists.
    Source source;
    QWidget window;
    HCIconView* view = nullptr;
    QValidator* formatter = nullptr;

    void makeView(int width, int height)
    {
        view = new HCIconView(&window);
        // Without a frame or a vertical scroll bar the viewport is as wide as the view, so column
        // counts follow from the given width alone.
        view->setFrameShape(QFrame::NoFrame);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        window.resize(width, height);
        view->setGeometry(0, 0, width, height);
        window.show();
        view->setDataSource(&source);
        view->setExposedItem(nullptr);
    }
    void fill(int count, const QString& stem = QStringLiteral("file"))
    {
        for (int i = 0; i < count; ++i)
            source.add(nullptr, QStringLiteral("%1 %2.txt").arg(stem).arg(i));
    }
    // Goes through content coordinates, so it stays right in a scrolled view. Icon 1 at the
    // default size has its centre at (216, 33).
    QPoint iconCentre(int index) const
    {
        return view->viewportPointForContent(view->iconFrame(index).center().toPoint());
    }
    QPoint labelCentre(int index) const
    {
        return view->viewportPointForContent(view->labelFrame(index).center().toPoint());
    }
    void click(const QPoint& at, Qt::KeyboardModifiers modifiers = {}, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(view->viewport(), button, modifiers, at);
    }
    // held is the button state after the event, so a release passes Qt::NoButton there.
    void send(QEvent::Type type, const QPoint& at, Qt::MouseButtons held, Qt::MouseButton button = Qt::LeftButton,
              Qt::KeyboardModifiers modifiers = {})
    {
        QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), button, held, modifiers);
        QApplication::sendEvent(view->viewport(), &event);
    }
    // As the platform delivers one: press, release, double click, release.
    void doubleClick(const QPoint& at)
    {
        send(QEvent::MouseButtonPress, at, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at, Qt::NoButton);
        send(QEvent::MouseButtonDblClick, at, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at, Qt::NoButton);
    }
    // Press, move with the button held, release.
    void dragFromTo(const QPoint& from, const QPoint& to)
    {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        // A single move covers the whole way, so the distance must be enough to start a drag by
        // itself.
        send(QEvent::MouseMove, to, Qt::LeftButton, Qt::NoButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    void key(int k, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(view, Qt::Key(k), modifiers); }
};
using IconViewFixture = IconViewFixtureOf<IconSource>;

}  // namespace halcyon::test
