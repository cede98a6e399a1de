// The icon view on its own: layout, labels, painting, selection, mouse and keys.
#include "TestSupport.h"
#include "window_IconViewSupport.h"

#include "IsolatedHome.h"
#include "ManualClock.h"
#include "VABrowserCellEditor.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>

#include <QFontMetricsF>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStyleHints>

using namespace halcyon::test;

// Positions 0 to 3 put the label below, above, right and left of the icon.
TEST(IconViewCell, GeometryFollowsIconSizeAndLabelPosition)
{
    HCIconViewCell cell;
    // The label area is 128 wide with 8 points on each side, which makes 144. The 48 point icon is
    // centred in that: (144 - 48) / 2 = 48.
    EXPECT_EQ(cell.cellSize(), QSize(144, 93));
    EXPECT_EQ(cell.iconRect(), QRectF(48, 4, 48, 48));
    EXPECT_EQ(cell.labelArea(), QRectF(8, 56, 128, 36));  // ends 1 point above the bottom
    cell.setLabelPosition(1);
    EXPECT_EQ(cell.labelArea(), QRectF(8, 1, 128, 36));
    EXPECT_EQ(cell.iconRect().top(), 1 + 36 + 1 + 3);
    cell.setLabelPosition(2);
    // Side by side, the label ends at 63 + 128 = 191 and 8 points follow, making 199. Both parts
    // are centred in the height of 56: the icon starts at 4, the label at 10.
    EXPECT_EQ(cell.cellSize(), QSize(199, 56));
    EXPECT_EQ(cell.iconRect(), QRectF(11, 4, 48, 48));
    EXPECT_EQ(cell.labelArea(), QRectF(63, 10, 128, 36));
    cell.setLabelPosition(3);
    EXPECT_EQ(cell.iconRect(), QRectF(199 - 8 - 48 - 3, 4, 48, 48));
    EXPECT_EQ(cell.labelArea(), QRectF(8, 10, 128, 36));
    cell.setLabelPosition(0);
    cell.setIconSize(QSize(128, 128));
    // The margins grow with the icon: the height beyond the icon is 55 points here and 45 at the
    // 48 point size.
    EXPECT_EQ(cell.cellSize(), QSize(128 + 16 + 16, 128 + 16 + 2 + 1 + 36));
    cell.setLabelPosition(7);  // unknown: drawn below
    EXPECT_EQ(cell.labelPosition(), 0);
}

TEST(IconViewCell, LabelsTakeOneOrTwoLinesAndLongWordsAreTruncated)
{
    HCIconViewCell cell;
    // Measured in the cell's own font, so the expected widths hold whatever font the platform
    // supplies.
    const QFontMetricsF metrics(cell.font());

    const HCIconViewLabelLayout shortName = cell.layoutLabel("a.txt");
    EXPECT_FALSE(shortName.twoLines());
    EXPECT_TRUE(shortName.fitsOnOneLine);
    // In the half of the label area next to the icon, 3 points wider than the text on each side.
    EXPECT_GE(shortName.hitArea.top(), 56 - 1);
    // One line takes 18 points, half of the label area's 36.
    EXPECT_LE(shortName.hitArea.bottom(), 56 + 18 + 1);
    // The 6 is 3 points on either side; the tolerance leaves room for rounding to whole points.
    EXPECT_NEAR(shortName.hitArea.width(), metrics.horizontalAdvance("a.txt") + 6, 2.5);
    EXPECT_NEAR(shortName.hitArea.center().x(), 72, 1);

    const QString words = "Quarterly report of the northern region.pdf";
    const HCIconViewLabelLayout twoLines = cell.layoutLabel(words);
    ASSERT_TRUE(twoLines.twoLines());
    // The line break falls on a space, which belongs to neither line. The second line keeps the
    // rest of the name in full, so joining the two gives the name back.
    EXPECT_EQ(twoLines.firstLine + " " + twoLines.secondLine, words);
    // The same 3 points at each side leave 122 of the 128 for text.
    EXPECT_LE(metrics.horizontalAdvance(twoLines.firstLine), 128 - 6);
    EXPECT_LT(twoLines.firstBox.bottom(), twoLines.secondBox.top() + 1);
    // A name whole on one or two lines is not cut: it has no tool tip.
    EXPECT_FALSE(cell.isLabelCut(shortName));
    const HCIconViewLabelLayout wholeOnTwoLines = cell.layoutLabel("Quarterly report of the year.pdf");
    ASSERT_TRUE(wholeOnTwoLines.twoLines());
    EXPECT_FALSE(cell.isLabelCut(wholeOnTwoLines));

    // Sixty letters without a break cannot be wrapped, so the name stays on one line and is cut
    // there.
    const QString word(60, QChar('w'));
    const HCIconViewLabelLayout longWord = cell.layoutLabel(word);
    EXPECT_FALSE(longWord.twoLines());
    EXPECT_FALSE(longWord.fitsOnOneLine);
    // A cut label fills the full width of its line, so all 128 points of it can be hit.
    EXPECT_EQ(longWord.hitArea, QRectF(8, 56, 128, 18));
    EXPECT_TRUE(cell.isLabelCut(longWord));

    // Beside the icon the text keeps to the icon's side.
    cell.setLabelPosition(2);
    const HCIconViewLabelLayout right = cell.layoutLabel("a.txt");
    // 63 is the left edge of the label area in this position: the text starts there and is not
    // centred.
    EXPECT_EQ(right.hitArea.left(), 63);
    cell.setLabelPosition(3);
    EXPECT_EQ(cell.layoutLabel("a.txt").hitArea.right(), 8 + 128);
}

TEST(IconViewCell, TenThousandAwkwardNamesAreLaidOutAndDrawn)
{
    HCIconViewCell cell;
    // A fixed seed gives the same names on every run, so a failing index can be looked at again.
    QRandomGenerator random(27);
    const QList<QList<char16_t>> alphabets = {
        {u'a', u'b', u'x', u'.', u'-', u'_', u'W', u'M'},
        {u'a', u'\u0301', u'e', u'\u0308', u'\u0327', u'o'},          // combining marks
        {u'\u05d0', u'\u05d1', u'\u0627', u'\u0644', u'1', u' '},     // right-to-left, with breaks
        {u'\u4e2d', u'\u6587', u'\u3002', u'\u30ab', u'/', u'\u200b'}};
    QImage canvas(144, 93, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    for (int i = 0; i < 10000; ++i) {
        const auto& letters = alphabets[i % alphabets.size()];
        QString name;
        // bounded(120) gives 0 to 119, so lengths run from 1 to 120 and no name is empty.
        const int length = 1 + random.bounded(120);
        for (int j = 0; j < length; ++j)
            name += QChar(letters[random.bounded(int(letters.size()))]);
        const HCIconViewLabelLayout layout = cell.layoutLabel(name);
        // One point of slack on each side for rounding. The drawing that follows has no expected
        // pixels; it just has to get through every name.
        ASSERT_TRUE(cell.labelArea().adjusted(-1, -1, 1, 1).contains(layout.hitArea)) << i;
        cell.draw(painter, QPointF(0, 0), QIcon(), layout, i % 2 == 0, QApplication::palette());
    }
}

namespace {
// Prepares nothing, because each test picks its own view size and number of icons.
struct IconViewLayout : IconViewFixture {};
}  // namespace

TEST_F(IconViewLayout, RowsOfCellsFromTheTopLeft)
{
    makeView(600, 400);
    fill(10);
    view->reloadData();
    // 600 / 144 is a little over 4, and the part of a column left over stays empty.
    EXPECT_EQ(view->numberOfColumns(), 4);
    EXPECT_EQ(view->cellFrame(0), QRect(0, 5, 144, 93));
    // Index 5 is row 1, column 1. The 5 points added to y are the margin above the first row.
    EXPECT_EQ(view->cellFrame(5), QRect(144, 5 + 93, 144, 93));
    EXPECT_EQ(view->iconFrame(1).topLeft(), QPointF(144 + 48, 5 + 4));
    // One point less than the 576 that four columns need, so index 3 wraps to the start of the
    // second row. The new size is enough for that, without a reload.
    view->setGeometry(0, 0, 575, 400);
    EXPECT_EQ(view->numberOfColumns(), 3);
    EXPECT_EQ(view->cellFrame(3), QRect(0, 5 + 93, 144, 93));

    // Narrower than a cell: one per row, the first row not left empty.
    view->setGeometry(0, 0, 100, 400);
    EXPECT_EQ(view->cellFrame(0), QRect(0, 5, 144, 93));
    EXPECT_EQ(view->cellFrame(1), QRect(0, 5 + 93, 144, 93));
    // Ten icons in one column: 5 + 10 * 93 = 935.
    EXPECT_EQ(view->contentHeight(), 5 + 10 * 93);

    // No children: exactly as tall as the visible area.
    source.root->removeAllChildren();
    view->reloadData();
    EXPECT_EQ(view->numberOfIcons(), 0);
    EXPECT_EQ(view->contentHeight(), view->viewport()->height());

    view->setLabelPosition(2);
    EXPECT_EQ(view->cellSize(), QSize(199, 56));
}

TEST_F(IconViewLayout, OnlyVisibleCellsArePaintedAndHitTestsNeedNoPaint)
{
    makeView(600, 400);
    fill(100000);
    view->reloadData();
    // Hit areas come from the layout, before anything was drawn.
    EXPECT_EQ(view->iconIndexForPoint(view->iconFrame(99999).center()), 99999);
    // x = 2 lies left of the label area, which starts at 8, and of the icon, which starts at 48.
    EXPECT_EQ(view->iconIndexForPoint(QPointF(2, 50)), -1);  // the cell's margin, outside icon and label

    // Grabbing forces a paint, which updates the painted count and range read next.
    view->viewport()->grab();
    // 395 points are left below the top margin, which is four full rows and part of a fifth.
    EXPECT_LE(view->lastPaintedCount(), 4 * 5);
    EXPECT_EQ(view->lastPaintedRange().first, 0);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    view->viewport()->grab();
    EXPECT_EQ(view->lastPaintedRange().second, 99999);
    // After scrolling, rows can be cut off at the top as well as at the bottom, so one more row is
    // allowed.
    EXPECT_LE(view->lastPaintedCount(), 4 * 6);
}

TEST_F(IconViewLayout, TheSelectionStaysWithItsEntriesAcrossReloads)
{
    makeView(600, 400);
    fill(5);
    view->reloadData();
    VFNode* third = view->itemAtIndex(2);
    VFNode* fifth = view->itemAtIndex(4);
    view->selectIconAtIndex(4);
    view->selectIconAtIndex(2, true);
    // A new entry ahead of them and one removed: the same entries stay selected.
    source.root->removeChild(view->itemAtIndex(0));
    VFNodePtr first = VFNode::treeNodeWithContent();
    source.root->insertChild(first, 0);
    // Two entries in front and one gone move the third entry from index 2 to 3 and the fifth from
    // 4 to 5. A selection kept by index would now mark other entries.
    source.root->insertChild(VFNode::treeNodeWithContent(), 0);
    view->reloadData();
    EXPECT_EQ(view->selectedIconIndexes(), QList<int>({view->indexForItem(fifth), view->indexForItem(third)}));
    EXPECT_EQ(view->itemAtIndex(view->selectedIconIndex()), third);

    source.root->removeChild(third);
    view->reloadData();
    // The removed entry drops out without another one taking its place.
    EXPECT_EQ(view->selectedIconIndexes(), QList<int>({view->indexForItem(fifth)}));
}

namespace {
// Six files at indexes 0 to 5 and a folder at 6, in two rows that end at y = 191. Editing and a
// formatter are set up here, since a label opens just in an editable view and takes typed text
// with a formatter.
struct IconViewMouse : IconViewFixture {
    void SetUp() override
    {
        makeView(600, 400);
        fill(6);
        folder = source.add(nullptr, "folder", true);
        source.add(folder, "inner.txt");
        view->reloadData();
        view->setEditable(true);
        // The view is the parent and deletes the formatter with itself.
        formatter = new QRegularExpressionValidator(QRegularExpression(".*"), view);
        view->setFormatter(formatter);
    }
    VFNode* folder = nullptr;
};
}  // namespace

TEST_F(IconViewMouse, ClicksSelectAndCtrlClicksToggle)
{
    click(iconCentre(1));
    EXPECT_EQ(view->selectedIconIndexes(), QList<int>({1}));
    click(labelCentre(3));
    EXPECT_EQ(view->selectedIconIndexes(), QList<int>({3}));
    click(iconCentre(0), Qt::ControlModifier);
    // Selected indexes come in the order of selecting, not sorted, so the icon added last stands
    // at the end.
    EXPECT_EQ(view->selectedIconIndexes(), QList<int>({3, 0}));
    // Ctrl on a selected icon deselects it, and a move then drags nothing.
    click(iconCentre(3), Qt::ControlModifier);
    EXPECT_EQ(view->selectedIconIndexes(), QList<int>({0}));
    view->selectIconAtIndex(3, true);
    int drags = 0;
    HCSetDragRunner([&drags](QDrag*) {
        ++drags;
        return Qt::IgnoreAction;
    });
    // The press takes icon 3 out of the selection, so the 40 point move that follows starts from
    // an icon no longer selected, while icon 0 still is.
    send(QEvent::MouseButtonPress, iconCentre(3), Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    send(QEvent::MouseMove, iconCentre(3) + QPoint(0, 40), Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
    send(QEvent::MouseButtonRelease, iconCentre(3) + QPoint(0, 40), Qt::NoButton);
    HCSetDragRunner({});
    EXPECT_EQ(drags, 0);
    view->selectIconAtIndex(0);
    // Ctrl on empty space changes nothing; a plain click there clears.
    const QPoint empty = view->viewportPointForContent(QPoint(590, 390));
    click(empty, Qt::ControlModifier);
    EXPECT_EQ(view->numberOfSelectedIcons(), 1);
    click(empty);
    EXPECT_EQ(view->numberOfSelectedIcons(), 0);
}

TEST_F(IconViewMouse, RightClicksAskForTheMenuOnIconsOrWithMeta)
{
    click(iconCentre(1));
    const QPoint empty(590, 390);
    click(empty, {}, Qt::RightButton);
    // A plain right click on empty space clears the selection and asks for no menu.
    EXPECT_EQ(view->numberOfSelectedIcons(), 0);
    EXPECT_EQ(source.menuRequests, 0);
    click(empty, Qt::MetaModifier, Qt::RightButton);
    EXPECT_EQ(source.menuRequests, 1);
    click(iconCentre(2), {}, Qt::RightButton);
    EXPECT_EQ(source.menuRequests, 2);
    // Icon 2 was not selected before, so the right click selects it as well as asking for the
    // menu.
    EXPECT_EQ(view->selectedIconIndexes(), QList<int>({2}));
    // Meta with a left click is the contextual click.
    click(iconCentre(4), Qt::MetaModifier);
    EXPECT_EQ(source.menuRequests, 3);
    EXPECT_EQ(view->selectedIconIndexes(), QList<int>({4}));
}

TEST_F(IconViewMouse, ASecondClickOnTheLabelRenamesLaterAndADoubleClickNever)
{
    // Created before the clicks, so that the timer they start already runs on this clock.
    ManualClock clock;
    click(iconCentre(1));
    // The icon is selected by now, which makes this click on its label the start of a rename.
    click(labelCentre(1));
    const qint64 clicked = clock.now();
    clock.advance(HCIconView::kRenameDelayMs - 1);
    EXPECT_FALSE(view->isEditing());
    // The real wait is the longer of the rename delay and the platform's double click interval, so
    // the test steps to the timer instead of assuming a length.
    while (!view->isEditing() && clock.advanceToNextTimer()) {
    }
    ASSERT_TRUE(view->isEditing());
    // Never before a double click could have ended.
    EXPECT_GE(clock.now() - clicked,
              std::max(HCIconView::kRenameDelayMs, QApplication::styleHints()->mouseDoubleClickInterval()));
    ASSERT_NE(view->labelEditor(), nullptr);
    EXPECT_EQ(view->labelEditor()->stringValue(), "file 1.txt");
    const QRect cell = view->cellFrame(1);
    // The editor covers the label area of the cell: 8 points in, 56 down, 128 by 36.
    EXPECT_EQ(view->labelEditor()->geometry(),
              QRect(view->viewportPointForContent(cell.topLeft() + QPoint(8, 56)), QSize(128, 36)));
    // A click in the view ends the editing and hands over the name.
    click(iconCentre(0));
    EXPECT_FALSE(view->isEditing());
    // Nothing was typed, yet the name is handed over: ending the editing reports it changed or
    // not.
    ASSERT_EQ(source.renames.size(), 1);
    EXPECT_EQ(source.renames[0].second, view->itemAtIndex(1));

    // A double click on a selected file's label: no editor, the double action.
    int doubleActions = 0;
    QObject::connect(view, &HCIconView::doubleAction, [&] { ++doubleActions; });
    // Icon 0 was selected by the last click. With icon 1 selected again, the first half of the
    // double click looks like the start of a rename, which the second half has to call off.
    click(iconCentre(1));
    doubleClick(labelCentre(1));
    EXPECT_EQ(doubleActions, 1);
    clock.advance(HCIconView::kRenameDelayMs + 400);
    EXPECT_FALSE(view->isEditing());

    // On a folder the double click opens it.
    const int folderIndex = view->indexForItem(folder);
    doubleClick(iconCentre(folderIndex));
    EXPECT_EQ(view->exposedItem(), folder);
    EXPECT_EQ(view->numberOfIcons(), 1);
    EXPECT_EQ(view->numberOfSelectedIcons(), 0);
    // Still one: opening a folder takes the place of the double action.
    EXPECT_EQ(doubleActions, 1);
}

TEST_F(IconViewMouse, TheRubberBandSelectsWhatItTouches)
{
    // From the empty space right of the second row's last cell, up and left over cells 2 and 3.
    const QPoint from(590, 5 + 93 + 80);
    // x = 358 cuts through the icons of the third column, which run from 336 to 384, so touching
    // an icon is enough. Icon 6 sits in that column in the second row and is caught too.
    const QPoint to(2 * 144 + 70, 30);
    dragFromTo(view->viewportPointForContent(from), view->viewportPointForContent(to));
    QList<int> selected = view->selectedIconIndexes();
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, QList<int>({2, 3, 6}));
    EXPECT_FALSE(view->isRubberBandShown());
}

TEST_F(IconViewMouse, TheRubberBandScrollsAtTheEdgeWhileItLasts)
{
    ManualClock clock;
    fill(200, "more");
    view->reloadData();
    // Nothing is scrolled yet, so this is content y 300 as well. It lies in the fourth row, 284 to
    // 377, whose icon must be selected after the scrolling.
    const QPoint from(590, 300);
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Five points above the lower edge of the 400 point view, near enough to start the scrolling.
    send(QEvent::MouseMove, QPoint(500, 395), Qt::LeftButton, Qt::NoButton);
    // A step of 21 points every tenth of a second.
    clock.advance(3 * HCIconView::kAutoScrollMs);
    ASSERT_EQ(view->verticalScrollBar()->value(), 3 * 21);
    // The band still starts where the press was, scrolled away by now.
    EXPECT_TRUE(view->isIconSelected(view->cellIndexForPoint(QPointF(500, 300))));
    // The pointer stays at the edge, so it is the release that has to stop the scrolling, not a
    // move away.
    send(QEvent::MouseButtonRelease, QPoint(500, 395), Qt::NoButton);
    const int stopped = view->verticalScrollBar()->value();
    clock.advance(3 * HCIconView::kAutoScrollMs);
    EXPECT_EQ(view->verticalScrollBar()->value(), stopped);
    // No timer may stay behind, not even one that would fire without scrolling.
    EXPECT_EQ(clock.armedTimers(), 0);
}

TEST_F(IconViewMouse, KeysMoveTheSelectionWithoutWrapping)
{
    // 7 icons, 4 per row: 0 1 2 3 / 4 5 6.
    struct Case {
        int from;
        int key;
        int expected;
    };
    // A key without a target leaves the selection alone: Right on 3 does not go on to 4, Left on 4
    // does not go back to 3, and Down on 3 or 4 would need an icon 7 or 8.
    const Case cases[] = {
        {1, Qt::Key_Left, 0},  {0, Qt::Key_Left, 0},  {2, Qt::Key_Right, 3}, {3, Qt::Key_Right, 3},
        {6, Qt::Key_Right, 6}, {5, Qt::Key_Up, 1},    {1, Qt::Key_Up, 1},    {1, Qt::Key_Down, 5},
        {3, Qt::Key_Down, 3},  {4, Qt::Key_Down, 4},  {4, Qt::Key_Left, 4},  {6, Qt::Key_Tab, 6},
    };
    view->setFocus();
    for (const Case& c : cases) {
        // Replaces the selection, so each case starts from one icon whatever the last one left
        // behind.
        view->selectIconAtIndex(c.from);
        key(c.key);
        EXPECT_EQ(view->selectedIconIndexes(), QList<int>({c.expected})) << c.from << " key " << c.key;
    }
    // Arrows never extend the selection.
    view->selectIconAtIndex(1);
    key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(view->selectedIconIndexes(), QList<int>({2}));
    // Letters and Escape do nothing.
    key(Qt::Key_A);
    key(Qt::Key_Escape);
    EXPECT_EQ(view->selectedIconIndexes(), QList<int>({2}));
}

TEST_F(IconViewMouse, ReturnRenamesOneIconAndCtrlDeleteDeletes)
{
    int deletes = 0;
    QObject::connect(view, &HCIconView::deleteRequested, [&] { ++deletes; });
    view->setFocus();
    view->selectIconAtIndex(1);
    view->selectIconAtIndex(2, true);
    // Two icons are selected, and a rename needs exactly one.
    key(Qt::Key_Return);
    EXPECT_FALSE(view->isEditing());
    view->selectIconAtIndex(2);
    key(Qt::Key_Return, Qt::MetaModifier);
    EXPECT_FALSE(view->isEditing());
    key(Qt::Key_Delete);
    // Delete wants Ctrl and nothing else: the plain key and Ctrl together with Meta are both
    // passed over.
    key(Qt::Key_Delete, Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_EQ(deletes, 0);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(deletes, 1);
    key(Qt::Key_Enter);
    ASSERT_TRUE(view->isEditing());
    // The whole name is selected when a key opens the editor, so typing replaces it.
    EXPECT_EQ(view->labelEditor()->textCursor().selectedText(), "file 2.txt");
}

TEST_F(IconViewMouse, TabLeavesTheViewButNotTheLabelEditor)
{
    // Gives Tab another widget in the window to move to.
    auto* next = new QLineEdit(&window);
    next->setGeometry(0, 0, 10, 10);
    next->show();
    QApplication::setActiveWindow(&window);
    view->setFocus();
    // The window system may activate the window later, so the focus is waited for, up to a limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasFocus(); }, halcyon::test::kHangMs));
    view->selectIconAtIndex(1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(next->hasFocus());

    // With false the name is not selected and the cursor stands at its end, so the x typed below
    // is appended.
    view->editLabelAtIndex(1, false);
    HCIconViewCellEditor* editor = view->labelEditor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Tab);
    // The same editor with the same text: Tab neither ended the editing nor put a tab into the
    // name.
    EXPECT_EQ(view->labelEditor(), editor);
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(editor->stringValue(), "file 1.txt");
    QTest::keyClicks(editor, "x");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(view->isEditing());
    ASSERT_EQ(source.renames.size(), 1);
    EXPECT_EQ(source.renames[0].first, "file 1.txtx");
}

TEST_F(IconViewMouse, TheAbortNotificationCommitsAndNoFormatterTypesNothing)
{
    // With true the whole name is selected, so typing "new" leaves just that.
    view->editLabelAtIndex(0, true);
    ASSERT_NE(view->labelEditor(), nullptr);
    QTest::keyClicks(view->labelEditor(), "new");
    NotificationCenter::defaultCenter().post(VAAbortEditingNotification, view->window());
    EXPECT_FALSE(view->isEditing());
    ASSERT_EQ(source.renames.size(), 1);
    EXPECT_EQ(source.renames[0].first, "new");

    view->setFormatter(nullptr);
    view->editLabelAtIndex(0, false);
    QTest::keyClicks(view->labelEditor(), "abc");
    // The editor opens without a formatter but takes no text. The old name is shown because the
    // source does not store the rename made above.
    EXPECT_EQ(view->labelEditor()->stringValue(), "file 0.txt");
    // The editor reads like the view: the theme's text on the theme's base.
    EXPECT_EQ(view->labelEditor()->palette().color(QPalette::Base), view->palette().color(QPalette::Base));
    EXPECT_EQ(view->labelEditor()->palette().color(QPalette::Text), view->palette().color(QPalette::Text));

    // Not editable: nothing opens.
    view->endEditing();
    view->setEditable(false);
    view->editLabelAtIndex(0, true);
    EXPECT_FALSE(view->isEditing());
}

TEST(IconViewCell, TheDragLookDimsIconsAndOneLineLabels)
{
    HCIconViewCell cell;
    // One solid colour, so that the pixel at the icon's centre shows the drag look's opacity and
    // nothing of a drawing.
    QPixmap solidIcon(48, 48);
    solidIcon.fill(QColor(0, 200, 0));
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Text, QColor(255, 0, 0));
    const auto render = [&](const QString& label) {
        QImage image(144, 93, QImage::Format_ARGB32_Premultiplied);
        // On a transparent ground the alpha of a pixel is the opacity it was drawn with.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        cell.draw(painter, QPointF(0, 0), QIcon(solidIcon), cell.layoutLabel(label), false, palette,
                  HCIconViewCell::Look::Dragged);
        return image;
    };
    // The darkest text pixel of the label area: its colour and alpha.
    const auto strongestText = [](const QImage& image) {
        QColor strongest(0, 0, 0, 0);
        for (int y = 56; y < 92; ++y)
            for (int x = 8; x < 136; ++x) {
                // pixel() undoes the premultiplication, so dimmed text keeps its full colour and
                // differs in alpha alone.
                const QColor colour = QColor::fromRgba(image.pixel(x, y));
                if (colour.alpha() > strongest.alpha())
                    strongest = colour;
            }
        return strongest;
    };
    const QImage oneLine = render("a.txt");
    // (72, 28) is the centre of the icon, 48 + 24 and 4 + 24. An alpha of 168 out of 255 is about
    // two thirds.
    EXPECT_NEAR(qAlpha(oneLine.pixel(72, 28)), 168, 3);
    const QColor dimmed = strongestText(oneLine);
    // The strongest pixel of the text, where a glyph covers it fully, stays at the icon's opacity.
    EXPECT_LE(dimmed.alpha(), 170);
    // Dimmed, the text keeps the palette's colour (on dark views a light one).
    EXPECT_GT(dimmed.red(), 150);
    EXPECT_EQ(dimmed.green(), 0);
    // Two lines keep the cell's own text colour, undimmed.
    const QColor twoLines = strongestText(render("Quarterly report of the northern region.pdf"));
    EXPECT_GT(twoLines.red(), 200);
    EXPECT_GT(twoLines.alpha(), 230);
}

TEST_F(IconViewLayout, TheBackgroundIsAColourOrAPictureFromTheTopLeft)
{
    makeView(600, 400);
    TempFolder temp;
    const QString picture = QString::fromStdString(temp.path()) + "/back.png";
    // Smaller than the view on purpose, so one test point falls on the picture and the other
    // outside it. PNG is lossless, so the colour can be compared exactly.
    QImage green(100, 50, QImage::Format_RGB32);
    green.fill(qRgb(0, 200, 0));
    ASSERT_TRUE(green.save(picture));
    view->setBackgroundColor(QColor(200, 0, 0));
    EXPECT_EQ(view->viewport()->grab().toImage().pixel(300, 300), qRgb(200, 0, 0));
    view->setPicture(picture);
    view->setDrawsPicture(true);
    const QImage shown = view->viewport()->grab().toImage();
    EXPECT_EQ(shown.pixel(10, 10), qRgb(0, 200, 0));
    // Beyond 100 by 50 the picture must be neither repeated nor stretched.
    EXPECT_NE(shown.pixel(300, 300), qRgb(0, 200, 0));
}
