/*
 * Checks how a browser column starts drags and takes drops. Delegates that implement different
 * interfaces are given to the drag kind chooser, then mouse events sent to a column start drags,
 * which the harness records instead of running, so that data, image and hot spot can be read
 * afterwards. For the other direction, hand-built drag events go straight to a column's viewport,
 * and the tests read what the demo delegate noted and what the demo tree holds. A drop test
 * registers the dragged types first and begins each visit to a column with an enter event before a
 * move or drop.
 */
#include "BrowserHarness.h"
#include "ManualClock.h"
#include "TestSupport.h"

#include "VABrowserCellData.h"
#include "VABrowserExceptions.h"
#include "VAPromisedFilesMimeData.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The answers of these first stubs are fixed. What differs from one to the next is the set of
// interfaces it implements, and that set is what the drag kind test compares.
struct Pasteboard : VABrowserDelegate, VABrowserPasteboardWriting {
    bool browserWriteCells(VABrowser*, const QModelIndexList&, int, QMimeData*) override { return true; }
};
struct Types : VABrowserDelegate, VABrowserPromisedFileTypesWriting {
    bool browserWritePromisedFileTypes(VABrowser*, QStringList&, const QModelIndexList&, int) override { return true; }
};
struct Names : VABrowserDelegate, VABrowserPromisedFilesProviding {
    QStringList browserNamesOfPromisedFilesDroppedAtDestination(VABrowser*, const QUrl&) override { return {}; }
};
struct TypesAndNames : Types, VABrowserPromisedFilesProviding {
    QStringList browserNamesOfPromisedFilesDroppedAtDestination(VABrowser*, const QUrl&) override { return {}; }
};
// Builds on Pasteboard rather than on VABrowserDelegate, so there is a single delegate base and
// the conversion to VABrowserDelegate* further down stays unambiguous.
struct PasteboardAndTypes : Pasteboard, VABrowserPromisedFileTypesWriting {
    bool browserWritePromisedFileTypes(VABrowser*, QStringList&, const QModelIndexList&, int) override { return true; }
};
struct PasteboardAndNames : Pasteboard, VABrowserPromisedFilesProviding {
    QStringList browserNamesOfPromisedFilesDroppedAtDestination(VABrowser*, const QUrl&) override { return {}; }
};
struct AllThree : PasteboardAndTypes, VABrowserPromisedFilesProviding {
    QStringList browserNamesOfPromisedFilesDroppedAtDestination(VABrowser*, const QUrl&) override { return {}; }
};

// Three rows whose drags go on the drag's own data.
struct RowsOnPasteboard : VABrowserDelegate, VABrowserPasteboardWriting {
    int browserNumberOfRowsInColumn(VABrowser*, int column) override { return column == 0 ? 3 : 0; }
    void browserWillDisplayCell(VABrowser*, VABrowserCellData& cell, int row, int) override
    {
        cell.stringValue = QString("Row %1").arg(row);
        cell.leaf = true;
    }
    bool browserWriteCells(VABrowser*, const QModelIndexList& cells, int, QMimeData* pasteboard) override
    {
        pasteboard->setText(cells.first().data().toString());
        return answer;
    }
    bool answer = true;
};
struct RowsOnPasteboardAndPromised : RowsOnPasteboard, VABrowserPromisedFilesProviding {
    QStringList browserNamesOfPromisedFilesDroppedAtDestination(VABrowser*, const QUrl&) override { return {}; }
};

// Drags a cell of `matrix` far enough to start a drag.
void dragRow(VABrowserMatrix* matrix, int row)
{
    const QPoint from = BrowserHarness::centre(matrix, row);
    BrowserHarness::mouse(matrix, QEvent::MouseButtonPress, from);
    // Twice the start distance puts the move clearly past Qt's threshold: with a distance of 10
    // the pointer goes 20 pixels down.
    BrowserHarness::move(matrix, from + QPoint(0, 2 * QApplication::startDragDistance()));
    // The recording column returns from execDrag at once, so the release can follow here and end
    // the press before the next drag.
    BrowserHarness::mouse(matrix, QEvent::MouseButtonRelease, from);
}

// The caller keeps the returned data alive while it sends events, since a drag event holds a bare
// pointer to it. No files are created at these paths.
std::unique_ptr<QMimeData> droppedFiles()
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile("/tmp/dropped one.txt"), QUrl::fromLocalFile("/tmp/dropped two.txt")});
    return data;
}

// Sends a drag event to a column as Qt's drag manager does.
bool sendDrag(VABrowserMatrix* matrix, QEvent::Type type, const QPoint& at, const QMimeData* data)
{
    QWidget* viewport = matrix->viewport();
    if (type == QEvent::DragLeave) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(viewport, &leave);
        return true;
    }
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    if (type == QEvent::DragEnter) {
        QDragEnterEvent enter(at, offered, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        return enter.isAccepted();
    }
    if (type == QEvent::DragMove) {
        QDragMoveEvent move(at, offered, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        return move.isAccepted();
    }
    QDropEvent drop(at, offered, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    return drop.isAccepted();
}

}  // namespace

// Writing to the pasteboard is enough alone, but promised files need both the types and the names:
// with one half, with neither or with no delegate the kind is None. Mixing pasteboard writing with
// either half, or with both, throws.
TEST(VABrowserDrag, TheDelegatesMethodsChooseTheKindOfDrag)
{
    using Kind = VABrowserMatrix::DragKind;
    Pasteboard w;
    Types t;
    Names n;
    TypesAndNames tn;
    VABrowserDelegate none;
    EXPECT_EQ(VABrowserMatrix::dragKindForDelegate(&w), Kind::Pasteboard);
    EXPECT_EQ(VABrowserMatrix::dragKindForDelegate(&tn), Kind::PromisedFiles);
    EXPECT_EQ(VABrowserMatrix::dragKindForDelegate(&none), Kind::None);
    EXPECT_EQ(VABrowserMatrix::dragKindForDelegate(&t), Kind::None);
    EXPECT_EQ(VABrowserMatrix::dragKindForDelegate(&n), Kind::None);
    EXPECT_EQ(VABrowserMatrix::dragKindForDelegate(nullptr), Kind::None);

    PasteboardAndTypes wt;
    PasteboardAndNames wn;
    AllThree wtn;
    for (VABrowserDelegate* illegal : {static_cast<VABrowserDelegate*>(&wt), static_cast<VABrowserDelegate*>(&wn),
                                       static_cast<VABrowserDelegate*>(&wtn)}) {
        try {
            VABrowserMatrix::dragKindForDelegate(illegal);
            ADD_FAILURE() << "no exception";
        } catch (const VABrowserIllegalDelegateException& error) {
            // Pins the length of the message, so rewording it in the exception class to a
            // different length fails here.
            EXPECT_EQ(std::string(error.what()).size(), 120u);
        }
    }
}

TEST(VABrowserDrag, PasteboardDragsCarryWhatTheDelegateWrote)
{
    BrowserHarness h;
    RowsOnPasteboard rows;
    h.browser->setDelegate(&rows);
    dragRow(h.column(0), 2);
    ASSERT_EQ(h.recorder.drags, 1);
    EXPECT_EQ(h.recorder.drag->mimeData()->text(), "Row 2");

    rows.answer = false;
    dragRow(h.column(0), 1);
    EXPECT_EQ(h.recorder.drags, 1) << "a delegate that says no starts no drag";

    // A delegate with both kinds of methods is an error, reported, and no drag starts.
    static QString warning;
    // A message handler is a plain function pointer, so the lambda cannot capture and warning has
    // to be static. The old handler is put back as soon as the drag attempt is over, before
    // anything is checked.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        warning = text;
    });
    RowsOnPasteboardAndPromised both;
    h.browser->setDelegate(&both);
    dragRow(h.column(0), 0);
    qInstallMessageHandler(previous);
    EXPECT_EQ(h.recorder.drags, 1);
    EXPECT_TRUE(warning.startsWith("VABrowserIllegalDelegateException")) << warning.toStdString();
}

TEST(VABrowserDrag, PromisedFilesAreMadeOnlyWhenTheDropTargetAsks)
{
    BrowserHarness h;
    QTemporaryDir scratch;
    h.browser->setPromisedFilesFolder(scratch.path());
    // Opens Folder 01 in the second column, where rows 0 to 2 are the subfolders and row 3 is the
    // first file.
    BrowserHarness::click(h.column(0), 0);
    VABrowserMatrix* second = h.column(1);

    dragRow(second, 3);  // "File 01.txt"
    ASSERT_EQ(h.recorder.drags, 1);
    ASSERT_TRUE(h.recorder.drag);
    auto* data = qobject_cast<VAPromisedFilesMimeData*>(h.recorder.drag->mimeData());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->promisedFileTypes(), QStringList{"txt"});
    EXPECT_TRUE(data->hasUrls());
    EXPECT_TRUE(h.delegate.promiseDestinations.isEmpty()) << "nothing is made before the drop";
    EXPECT_TRUE(QDir(scratch.path()).isEmpty());

    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(QFileInfo(urls[0].toLocalFile()).fileName(), "File 01.txt");
    QFile made(urls[0].toLocalFile());
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    EXPECT_EQ(made.readAll(), "File 01.txt\n");
    EXPECT_TRUE(urls[0].toLocalFile().startsWith(scratch.path() + "/"));
    // A second reading must reuse the first answer; otherwise a target that reads the data twice
    // would have the files made twice.
    data->urls();
    EXPECT_EQ(h.delegate.promiseDestinations.size(), 1) << "asked once per drag";
    EXPECT_EQ(h.recorder.drag->hotSpot(), BrowserHarness::centre(second, 3) - second->cellFrameAtRow(3).topLeft())
        << "the image lies over the cell it shows";
}

TEST(VABrowserDrag, TwoSelectedCellsAreDraggedInsteadOfThePressedOne)
{
    BrowserHarness h;
    BrowserHarness::click(h.column(0), 0);
    VABrowserMatrix* second = h.column(1);
    BrowserHarness::click(second, 5);
    BrowserHarness::click(second, 7, Qt::ControlModifier);
    ASSERT_EQ(second->numberOfSelectedCells(), 2);

    // Row 10 is not part of the selection. With rows 5 and 7 selected the drag takes those two,
    // File 03 and File 05: three subfolders come first, so a file's number is its row less 2.
    dragRow(second, 10);
    ASSERT_EQ(h.recorder.drags, 1);
    EXPECT_EQ(h.delegate.draggedPaths, (QStringList{"/Folder 01/File 03.txt", "/Folder 01/File 05.txt"}));
    // The image spans from the top of the first to the bottom of the last.
    const int rowHeight = second->cellFrameAtRow(0).height();
    // Rows 5 to 7 make three row heights: the gap left by the unselected row 6 counts, which keeps
    // the cells at their distance in the column.
    EXPECT_EQ(int(h.recorder.drag->pixmap().deviceIndependentSize().height()), 3 * rowHeight);
    EXPECT_EQ(second->numberOfSelectedCells(), 2);
}

TEST(VABrowserDrag, TheDragImageShowsCellsUnselectedAndWithoutArrows)
{
    BrowserHarness h;
    VABrowserMatrix* first = h.column(0);
    first->selectCellAtRow(0);
    first->addCellToSelection(1);
    first->addCellToSelection(2);
    QPoint topLeft;
    const QImage image = first->imageForDragCells(first->selectedCells(), &topLeft).toImage();
    EXPECT_EQ(topLeft, first->cellFrameAtRow(0).topLeft());
    EXPECT_EQ(int(image.deviceIndependentSize().height()), 3 * first->cellFrameAtRow(0).height());
    // An exact match with the highlight colour on one pixel counts as a selected cell having been
    // painted. The loops run over device pixels, while the height check above uses the
    // device-independent size, so a scaled screen upsets neither.
    const QColor highlight = first->palette().color(QPalette::Active, QPalette::Highlight);
    bool highlighted = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            highlighted = highlighted || image.pixelColor(x, y) == highlight;
    EXPECT_FALSE(highlighted);
    EXPECT_EQ(first->numberOfSelectedCells(), 3);
    EXPECT_FALSE(h.browser->loadedCellAtRow(0, 0)->leaf) << "folders stay folders after the image";
}

TEST(VABrowserDrag, LocalDragsOfferNothingToThisApplication)
{
    EXPECT_EQ(VABrowserMatrix::draggingSourceOperationMaskForLocal(true), Qt::DropActions(Qt::IgnoreAction));
    EXPECT_EQ(VABrowserMatrix::draggingSourceOperationMaskForLocal(false), Qt::DropActions(Qt::CopyAction));
    BrowserHarness h;
    QMimeData data;
    const QDropEvent fromColumn(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(VABrowserMatrix::sourceOperationMask(fromColumn), Qt::CopyAction) << "no source: from elsewhere";
}

TEST(VABrowserDrop, RowsFollowThePointerAndBelowTheLastCellTheRowCount)
{
    BrowserHarness h;
    h.browser->registerForDraggedTypes({VABrowser::filenamesDragType()});
    BrowserHarness::click(h.column(0), 0);
    VABrowserMatrix* second = h.column(1);
    const auto data = droppedFiles();

    ASSERT_TRUE(sendDrag(second, QEvent::DragEnter, BrowserHarness::belowLastRow(second), data.get()));
    ASSERT_EQ(h.delegate.validations.size(), 1);
    EXPECT_EQ(h.delegate.validations[0].column, 1);
    // Folder 01 holds 3 subfolders and 20 files, rows 0 to 22, so 23 is one past the last and
    // means the folder itself.
    EXPECT_EQ(h.delegate.validations[0].row, 23);
    EXPECT_TRUE(second->isHighlighted());
    EXPECT_TRUE(second->isDraggedInto());
    EXPECT_EQ(h.delegate.enteredNotes, 1);

    // Moving over row 1 does not ask the delegate again, yet the drop below reports row 1: the row
    // comes from the drop's position, not from the validated one.
    sendDrag(second, QEvent::DragMove, BrowserHarness::centre(second, 1), data.get());
    EXPECT_EQ(h.delegate.validations.size(), 1) << "asked once per entry";
    ASSERT_TRUE(sendDrag(second, QEvent::Drop, BrowserHarness::centre(second, 1), data.get()));
    ASSERT_EQ(h.delegate.drops.size(), 1);
    EXPECT_EQ(h.delegate.drops[0].row, 1);
    EXPECT_FALSE(second->isHighlighted());
    EXPECT_NE(nodeAtPath(h.tree.get(), "/Folder 01/Subfolder 02/dropped one.txt"), nullptr);

    // The drop ended the first visit, so a new enter has to come before the second drop.
    sendDrag(second, QEvent::DragEnter, BrowserHarness::belowLastRow(second), data.get());
    ASSERT_TRUE(sendDrag(second, QEvent::Drop, BrowserHarness::belowLastRow(second), data.get()));
    EXPECT_EQ(h.delegate.drops[1].row, 23);
    EXPECT_NE(nodeAtPath(h.tree.get(), "/Folder 01/dropped two.txt"), nullptr);
}

TEST(VABrowserDrop, ARefusedColumnStaysPlainButStillHearsTheExit)
{
    BrowserHarness h;
    h.browser->registerForDraggedTypes({VABrowser::filenamesDragType()});
    h.delegate.refuseDrops = true;
    VABrowserMatrix* first = h.column(0);
    const auto data = droppedFiles();

    sendDrag(first, QEvent::DragEnter, BrowserHarness::centre(first, 1), data.get());
    EXPECT_EQ(h.delegate.validations.size(), 1);
    EXPECT_FALSE(first->isHighlighted());
    EXPECT_EQ(h.delegate.enteredNotes, 0);
    EXPECT_FALSE(sendDrag(first, QEvent::DragMove, BrowserHarness::centre(first, 1), data.get()));
    EXPECT_FALSE(first->targetCell().isValid()) << "no spring-loading";
    // The exit is reported although no entry was, so a delegate cannot rely on the two coming in
    // pairs.
    sendDrag(first, QEvent::DragLeave, {}, data.get());
    EXPECT_EQ(h.delegate.exitedNotes, 1);

    // Data of a type the column does not take never reaches the delegate.
    QMimeData text;
    text.setText("plain");
    EXPECT_FALSE(sendDrag(first, QEvent::DragEnter, BrowserHarness::centre(first, 1), &text));
    EXPECT_EQ(h.delegate.validations.size(), 1);
}

TEST(VABrowserDrop, AFolderUnderTheDragBlinksAndOpensAfterTheDelay)
{
    // Made before the harness and so destroyed after it. The timing below moves by advance()
    // alone, which lets each blink be checked to the millisecond.
    halcyon::test::ManualClock clock;
    BrowserHarness h;
    h.browser->registerForDraggedTypes({VABrowser::filenamesDragType()});
    VABrowserMatrix* first = h.column(0);
    const auto data = droppedFiles();
    QList<std::pair<qint64, bool>> highlights;
    qint64 start = 0;
    // Records each change of row 4 with its time since start and the state at that moment. Row 2,
    // where the drag enters first, is left out.
    QObject::connect(first->model(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& index) {
        if (index.row() == 4)
            highlights.append({clock.now() - start, h.browser->loadedCellAtRow(4, 0)->dragHighlighted});
    });

    ASSERT_TRUE(sendDrag(first, QEvent::DragEnter, BrowserHarness::centre(first, 2), data.get()));
    sendDrag(first, QEvent::DragMove, BrowserHarness::centre(first, 2), data.get());
    clock.advance(300);
    // Taken before the move, since the highlight is switched on while the move is handled and
    // should be logged at 0.
    start = clock.now();
    // Moving to another folder restarts both timers for it.
    sendDrag(first, QEvent::DragMove, BrowserHarness::centre(first, 4), data.get());
    EXPECT_FALSE(h.browser->loadedCellAtRow(2, 0)->dragHighlighted);
    const int notesBefore = h.pathNotes;
    const QString pathBefore = h.browser->path();
    // 1499 ms after the move the path is unchanged; the next millisecond completes 1.5 s and opens
    // row 4, Folder 05.
    clock.advance(1499);
    EXPECT_EQ(h.browser->path(), pathBefore);
    clock.advance(1);
    EXPECT_EQ(h.browser->path(), "/Folder 05");
    EXPECT_EQ(h.pathNotes, notesBefore + 1) << "the opened folder is announced";

    // Lit at once, blinking at 0.5 s and then every quarter, dark when it opens.
    const QList<std::pair<qint64, bool>> expected{{0, true},     {500, false},  {750, true},
                                                  {1000, false}, {1250, true}, {1500, false}};
    EXPECT_EQ(highlights, expected);
    EXPECT_EQ(h.browser->lastColumn(), 1);

    // Resting on a file opens nothing.
    h.browser->setPath("/Folder 05");
    VABrowserMatrix* second = h.column(1);
    sendDrag(second, QEvent::DragEnter, BrowserHarness::centre(second, 6), data.get());
    sendDrag(second, QEvent::DragMove, BrowserHarness::centre(second, 6), data.get());
    clock.advance(1700);
    EXPECT_EQ(h.browser->path(), "/Folder 05");
    EXPECT_FALSE(h.browser->loadedCellAtRow(6, 1)->dragHighlighted);
    sendDrag(second, QEvent::DragLeave, {}, data.get());
}

TEST(VABrowserDrop, DraggingNearAnEdgeScrollsTheColumns)
{
    BrowserHarness h;
    // Too narrow for the three columns this path opens, so the horizontal bar has a range to
    // scroll.
    h.window.resize(450, 300);
    h.browser->setPath("/Folder 01/Subfolder 01/File 01.txt");
    QTest::qWait(10);
    QScrollArea* area = h.browser->columnArea();
    QScrollBar* bar = area->horizontalScrollBar();
    // The cases start at 30 or less and go no further than 18 from 0, so with more than 40 to
    // spare the right end does not limit them.
    ASSERT_GT(bar->maximum(), 40);

    struct Case {
        int start;
        int x;
        int expected;
    };
    const int right = area->width();
    // The distance from the edge sets the step: 5 or 7 pixels away moves the bar by 18, 12 pixels
    // by 6, and 16 pixels not at all. From 30 at x 7 that gives 30 - 18 = 12; from 10 at x 2 the
    // result stops at 0.
    const Case cases[] = {
        {30, 7, 12},  {30, 12, 24},        {30, 16, 30}, {10, 2, 0},  // never past the left edge
        {0, right - 12, 6}, {0, right - 5, 18}, {0, right - 16, 0},
    };
    for (const Case& c : cases) {
        bar->setValue(c.start);
        h.browser->autoscrollForDragAt(area->mapToGlobal(QPoint(c.x, 20)));
        EXPECT_EQ(bar->value(), c.expected) << "start " << c.start << " x " << c.x;
    }

    // A drag over a column near the edge reaches the same scrolling.
    h.browser->registerForDraggedTypes({VABrowser::filenamesDragType()});
    bar->setValue(30);
    VABrowserMatrix* first = h.column(0);
    const auto data = droppedFiles();
    // Has to be computed after the bar is set to 30, because the column has moved 30 pixels left
    // by then and the mapping depends on it.
    const QPoint nearLeft = first->viewport()->mapFrom(area, QPoint(5, 40));
    ASSERT_TRUE(sendDrag(first, QEvent::DragEnter, nearLeft, data.get()));
    sendDrag(first, QEvent::DragMove, nearLeft, data.get());
    EXPECT_EQ(bar->value(), 12);
    sendDrag(first, QEvent::DragLeave, {}, data.get());
}
