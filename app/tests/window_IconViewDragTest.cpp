// The icon view as drag source and drop target, with spring-loaded folders.
#include "TestSupport.h"
#include "window_IconViewSupport.h"

#include "IsolatedHome.h"
#include "ManualClock.h"
#include "VAPromisedFilesMimeData.h"

#include <QDrag>
#include <QMimeData>

using namespace halcyon::test;

namespace {
// The fake drag events go straight to the viewport, so no platform drag runs and a test decides
// when each event arrives. Spring-load waits are stepped with the clock, not slept through.
struct IconViewDrag : IconViewFixtureOf<PromisingIconSource> {
    IsolatedHome home;
    ManualClock clock;
    VFNode* outer = nullptr;
    VFNode* inner = nullptr;
    // The events hold just a pointer to this data, so it has to outlive every event sent.
    QMimeData files;

    // The root then shows three files at indexes 0 to 2 and outer at index 3; inner becomes
    // reachable once outer is shown.
    void SetUp() override
    {
        makeView(600, 400);
        fill(3);
        outer = source.add(nullptr, "outer", true);
        inner = source.add(outer, "inner", true);
        source.add(inner, "deep.txt");
        view->reloadData();
        files.setUrls({QUrl::fromLocalFile("/tmp/x.txt")});
    }
    void enter(const QPoint& at)
    {
        QDragEnterEvent event(at, Qt::CopyAction, &files, Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &event);
    }
    bool move(const QPoint& at)
    {
        QDragMoveEvent event(at, Qt::CopyAction, &files, Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &event);
        return event.isAccepted();
    }
    void leave()
    {
        QDragLeaveEvent event;
        QApplication::sendEvent(view->viewport(), &event);
    }
    bool drop(const QPoint& at)
    {
        QDropEvent event(QPointF(at), Qt::CopyAction, &files, Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &event);
        return event.isAccepted();
    }
    // Looked up anew on every call, since indexes belong to the folder on show: inner can be aimed
    // at after outer has opened, not before.
    QPoint iconOf(VFNode* item) const { return iconCentre(view->indexForItem(item)); }
};
}  // namespace

TEST_F(IconViewDrag, AHoveredFolderBlinksFourTimesAndOpensAtOneAndAHalfSeconds)
{
    QList<int> entered;
    NotificationCenter::defaultCenter().addObserver(view, HCIconViewDraggingEnteredNotification, view,
                                                    [&](const Notification&) { entered << 1; });
    // Empty space: four columns of 144 points end at x = 576 and the single row at y = 98. The
    // view lights up as a whole.
    enter(QPoint(590, 390));
    EXPECT_TRUE(view->isDropHighlighted());
    EXPECT_EQ(entered.size(), 1);
    ASSERT_TRUE(move(iconOf(outer)));
    const qint64 start = clock.now();
    EXPECT_TRUE(view->isTargetHighlighted());
    // The spring-load highlight is not the selection.
    EXPECT_EQ(view->numberOfSelectedIcons(), 0);

    QList<qint64> toggles;
    bool shown = true;
    // Stepping from timer to timer gives the exact time of each change. The loop also ends when no
    // timer is left, so a folder that stays shut fails the test instead of hanging it.
    while (view->exposedItem() != outer && clock.advanceToNextTimer()) {
        // Opening ends the highlight; that is not a blink.
        if (view->exposedItem() != outer && view->isTargetHighlighted() != shown) {
            shown = !shown;
            toggles << clock.now() - start;
        }
    }
    // Off at 500, on at 750, off at 1000, on at 1250, then steady until the folder opens 250 ms
    // later.
    EXPECT_EQ(toggles, QList<qint64>({500, 750, 1000, 1250}));
    EXPECT_EQ(view->exposedItem(), outer);
    EXPECT_EQ(clock.now() - start, 1500);
    // The old index counted the root's icons and would mean another entry inside outer.
    EXPECT_EQ(view->targetIndex(), -1);

    // Inside, the next folder starts anew; leaving goes back to where the drag came in.
    ASSERT_TRUE(move(iconOf(inner)));
    EXPECT_TRUE(view->isTargetHighlighted());
    clock.advance(HCIconView::kSpringLoadMs - 1);
    EXPECT_EQ(view->exposedItem(), outer);
    clock.advance(1);
    ASSERT_EQ(view->exposedItem(), inner);
    leave();
    EXPECT_EQ(view->exposedItem(), nullptr);
    EXPECT_FALSE(view->isDropHighlighted());
    EXPECT_EQ(view->numberOfIcons(), 4);
}

TEST_F(IconViewDrag, ADropAReloadOrAFileCancelsThePendingOpen)
{
    enter(QPoint(590, 390));
    move(iconOf(outer));
    clock.advance(300);
    EXPECT_TRUE(drop(iconOf(outer)));
    ASSERT_EQ(source.drops.size(), 1);
    // The shown folder and the index of the folder icon under the drop.
    EXPECT_EQ(source.drops[0], qMakePair(static_cast<VFNode*>(nullptr), view->indexForItem(outer)));
    // Far enough past the delay that an open still pending from the 300 ms hover would have
    // happened by now.
    clock.advance(HCIconView::kSpringLoadMs + 200);
    EXPECT_EQ(view->exposedItem(), nullptr);

    enter(QPoint(590, 390));
    move(iconOf(outer));
    clock.advance(300);
    view->reloadData();
    EXPECT_EQ(view->targetIndex(), -1);
    clock.advance(HCIconView::kSpringLoadMs + 200);
    EXPECT_EQ(view->exposedItem(), nullptr);

    // Over a file nothing springs, and moving there cancels the folder's open.
    move(iconOf(outer));
    // The drag that entered before the reload is still over the view, so the move just made starts
    // a new wait without another enter.
    clock.advance(300);
    move(iconCentre(0));
    EXPECT_FALSE(view->isTargetHighlighted());
    clock.advance(HCIconView::kSpringLoadMs + 200);
    EXPECT_EQ(view->exposedItem(), nullptr);
    leave();
}

TEST_F(IconViewDrag, LeavingAfterTheStartFolderWasRemovedGoesToWhatIsLeft)
{
    view->setExposedItem(outer);
    enter(QPoint(590, 390));
    move(iconOf(inner));
    clock.advance(HCIconView::kSpringLoadMs);
    ASSERT_EQ(view->exposedItem(), inner);
    // Takes away both the folder on show and the one to return to, with no reload. The nodes may
    // be gone after this, so neither pointer is used again.
    source.root->removeChild(outer);
    leave();
    EXPECT_EQ(view->exposedItem(), nullptr);
    EXPECT_EQ(view->numberOfIcons(), 3);
}

TEST_F(IconViewDrag, ARefusedDragIsNeitherHighlightedNorSpringLoaded)
{
    // Set before the enter, because the answer already decides the highlight at that point.
    source.dropAnswer = Qt::IgnoreAction;
    enter(QPoint(590, 390));
    EXPECT_FALSE(view->isDropHighlighted());
    EXPECT_FALSE(move(iconOf(outer)));
    EXPECT_EQ(view->targetIndex(), -1);
    // Sent although the move was refused. The source would accept it, so the empty list shows that
    // the view did not pass it on.
    EXPECT_FALSE(drop(iconOf(outer)));
    EXPECT_TRUE(source.drops.isEmpty());
}

TEST_F(IconViewDrag, TheSelectionIsDraggedAsPromisedFilesWithAnImageOfItsCells)
{
    view->selectIconAtIndex(1);
    // Index 1 is picked first and 0 added, so the order of selecting differs from the order of
    // position.
    view->selectIconAtIndex(0, true);
    QStringList types;
    QPixmap image;
    HCSetDragRunner([&](QDrag* drag) {
        if (auto* promised = qobject_cast<VAPromisedFilesMimeData*>(drag->mimeData()))
            types = promised->promisedFileTypes();
        image = drag->pixmap();
        return Qt::IgnoreAction;
    });
    dragFromTo(iconCentre(1), iconCentre(1) + QPoint(40, 30));
    // The runner refers to this test's locals, so it must be replaced before they go.
    HCSetDragRunner({});
    EXPECT_EQ(types, QStringList({"txt"}));
    EXPECT_EQ(source.dragged, QList<VFNode*>({view->itemAtIndex(1), view->itemAtIndex(0)}));
    EXPECT_EQ(image.deviceIndependentSize().toSize(), QSize(288, 93));
    // The drag does not change the selection.
    EXPECT_EQ(view->selectedIconIndexes(), QList<int>({1, 0}));
}

TEST_F(IconViewDrag, TheDragImageCoversTheDraggedCellsOnlyAndStaysSmall)
{
    // Cells 1 and 4 in two rows of 4: the image spans both, cell 0 and 5 within it are left out.
    source.root->removeAllChildren();
    fill(8);
    view->reloadData();
    QPoint topLeft;
    const QImage image = view->imageForDragIndexes({1, 4}, &topLeft).toImage();
    // Cell 1 covers x 144 to 288 and y 5 to 98, cell 4 covers x 0 to 144 and y 98 to 191. Together
    // they start at (0, 5) and measure 288 by 186.
    EXPECT_EQ(topLeft, QPoint(0, 5));
    ASSERT_EQ(image.size() / image.devicePixelRatio(), QSize(288, 186));
    // Takes device pixels. bottom() and right() of a QRect are the last row and column inside it,
    // hence the <= in both loops.
    const auto drawnIn = [&image](const QRect& area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0)
                    return true;
        return false;
    };
    const qreal ratio = image.devicePixelRatio();
    const auto scaled = [ratio](const QRect& rect) {
        return QRect((QRectF(rect).topLeft() * ratio).toPoint(), (QSizeF(rect.size()) * ratio).toSize());
    };
    EXPECT_TRUE(drawnIn(scaled(QRect(144, 56, 144, 36))));   // cell 1's label
    EXPECT_FALSE(drawnIn(scaled(QRect(0, 56, 144, 36))));    // cell 0's label
    EXPECT_FALSE(drawnIn(scaled(QRect(144, 93 + 56, 144, 36))));  // cell 5's label

    source.root->removeAllChildren();
    // Four per row, these fill 25,000 rows of 93 points: over two million points of height if the
    // image had no limit.
    fill(100000);
    view->reloadData();
    view->selectAll();
    const QPixmap all = view->imageForDragIndexes(view->selectedIconIndexes());
    EXPECT_LE(all.deviceIndependentSize().width(), HCIconView::kMaxDragImageSide);
    EXPECT_LE(all.deviceIndependentSize().height(), HCIconView::kMaxDragImageSide);
}

namespace {
struct IconViewTwoFacedDrag : IconViewFixtureOf<TwoFacedIconSource> {
    IsolatedHome home;
};

// A Qt message handler is a plain function and cannot capture a local list, so it finds the list
// through this pointer.
QStringList* capturedWarnings = nullptr;
void captureWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg && capturedWarnings)
        capturedWarnings->append(message);
}
}  // namespace

TEST_F(IconViewTwoFacedDrag, ADataSourceWritingBothKindsIsLoggedAndDragsNothing)
{
    makeView(600, 400);
    fill(2);
    view->reloadData();
    view->selectIconAtIndex(0);
    int drags = 0;
    HCSetDragRunner([&drags](QDrag*) {
        ++drags;
        return Qt::IgnoreAction;
    });
    QStringList warnings;
    // Set before the handler goes in and cleared after it comes out, so the handler is not left
    // with a list that is gone.
    capturedWarnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(captureWarning);
    dragFromTo(iconCentre(0), iconCentre(0) + QPoint(40, 30));
    qInstallMessageHandler(previous);
    capturedWarnings = nullptr;
    HCSetDragRunner({});
    EXPECT_EQ(drags, 0);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("HCIconViewIllegalDelegateException")) << warnings[0].toStdString();
}

namespace {
// Has viewWritePromisedFileTypes from IconSource but does not inherit
// HCIconViewPromisedFilesWriting, so it offers the view just one way of writing.
struct PasteboardIconSource : IconSource, HCIconViewPasteboardWriting {
    bool iconViewWriteItems(HCIconView*, const QList<VFNode*>& items, QMimeData* data) override
    {
        QStringList written;
        for (VFNode* item : items)
            written << names.value(item);
        data->setText(written.join('\n'));
        return true;
    }
};
struct IconViewPasteboardDrag : IconViewFixtureOf<PasteboardIconSource> {};
}  // namespace

TEST_F(IconViewPasteboardDrag, ADataSourceThatWritesTheItemsItselfGetsAPlainDrag)
{
    makeView(600, 400);
    fill(3);
    view->reloadData();
    view->selectIconAtIndex(2);
    view->selectIconAtIndex(0, true);
    QString text;
    // Starts true so that the test fails if the runner is not called.
    bool promised = true;
    HCSetDragRunner([&](QDrag* drag) {
        text = drag->mimeData()->text();
        promised = qobject_cast<VAPromisedFilesMimeData*>(drag->mimeData()) != nullptr;
        return Qt::IgnoreAction;
    });
    // The press lands on an icon already selected, so the whole selection goes along, in the order
    // of selecting: 2, then 0.
    dragFromTo(iconCentre(0), iconCentre(0) + QPoint(30, 30));
    HCSetDragRunner({});
    EXPECT_FALSE(promised);
    EXPECT_EQ(text, "file 2.txt\nfile 0.txt");
}
