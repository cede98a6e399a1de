/*
 * Measures the work a very long column causes by counting how many cells the delegate is asked to
 * fill. A step notes the running count, acts and compares the increase with a budget of a few
 * screenfuls, so work on all 100,000 rows fails by a wide margin. The path step at the end counts
 * the cells kept instead.
 */
#include "BrowserHarness.h"

#include "VABrowserColumnModel.h"
#include "TestSupport.h"

#include <QScrollBar>

#include <gtest/gtest.h>

// A column of 100,000 rows costs only the rows on screen: loading, selecting,
// keyboard moves and scrolling fill a screenful of cells at a time.
TEST(VABrowserLongColumn, SelectingAndScrollingTouchOnlyVisibleRows)
{
    BrowserHarness h(makeFlatTree(100000));
    VABrowserMatrix* column = h.column(0);
    ASSERT_EQ(column->numberOfRows(), 100000);
    // repaint() paints at once, so the cells it needs are counted before the check.
    column->viewport()->repaint();
    // The 2 allows for rows cut off at the top and bottom: 540 pixels with rows of 18 give 30 + 2
    // = 32.
    const int screenful = column->viewport()->height() / column->cellSize().height() + 2;
    const auto filledSince = [&h](int before) { return h.delegate.cellsFilled - before; };
    EXPECT_LE(h.delegate.cellsFilled, 2 * screenful) << "loading";

    int before = h.delegate.cellsFilled;
    column->selectCellAtRow(50000);
    column->scrollTo(column->cellAtRow(50000));
    column->sendAction();
    EXPECT_EQ(h.browser->path(), "/Entry 050000");
    column->viewport()->repaint();
    EXPECT_LE(filledSince(before), 2 * screenful) << "selecting";

    before = h.delegate.cellsFilled;
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(column, Qt::Key_Down);
    column->viewport()->repaint();
    EXPECT_EQ(h.browser->path(), "/Entry 050020");
    EXPECT_LE(filledSince(before), 2 * screenful) << "keyboard";

    before = h.delegate.cellsFilled;
    QScrollBar* bar = column->verticalScrollBar();
    // Three positions far apart need about three screenfuls, hence the budget of four.
    for (const int value : {bar->maximum(), bar->maximum() / 3, 0}) {
        bar->setValue(value);
        column->viewport()->repaint();
    }
    EXPECT_LE(filledSince(before), 4 * screenful) << "scrolling";

    before = h.delegate.cellsFilled;
    column->selectCellAtRow(0);
    column->addCellToSelection(99999);
    // Selects the whole range as one item; with everything selected the path names the last row.
    column->selectionModel()->select(QItemSelection(column->cellAtRow(0), column->cellAtRow(99999)),
                                     QItemSelectionModel::Select);
    EXPECT_EQ(column->numberOfSelectedCells(), 100000);
    const QModelIndexList all = column->selectedCells();
    ASSERT_EQ(all.size(), 100000);
    EXPECT_EQ(all.first().row(), 0);
    EXPECT_EQ(all.last().row(), 99999);
    EXPECT_EQ(h.browser->path(), "/Entry 099999");
    EXPECT_LE(filledSince(before), 2 * screenful) << "selecting everything";

    // A path deep into the column reads the names up to its entry but keeps
    // only the cells that are shown.
    const int kept = column->columnModel()->loadedCellCount();
    // Filled cells are not checked here, since finding the entry reads the names before it.
    EXPECT_TRUE(h.browser->setPath("/Entry 099990"));
    column->viewport()->repaint();
    EXPECT_EQ(h.browser->path(), "/Entry 099990");
    EXPECT_LE(column->columnModel()->loadedCellCount() - kept, 2 * screenful) << "setting the path";
}
