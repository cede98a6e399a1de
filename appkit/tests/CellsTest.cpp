/*
 * Checks the geometry and drawing of cells, tab items, rounded paths and the browser matrix in
 * tests that stand on their own. Geometry is compared with expected rectangles, while drawing is
 * rendered to an image and judged by pixel colours. The last test replaces the global message
 * handler and system version provider, and has to put both back before it returns.
 */
#include "BrowserHarness.h"

#include "VABezierPathAdditions.h"
#include "VABrowserCell.h"
#include "VACellGeometry.h"
#include "VAImageAndTextFieldCell.h"
#include "VAImageAndTextTabViewItem.h"
#include "VASystemUtilities.h"
#include "VATextFieldCell.h"

#include "Gestalt.h"

#include <QPainter>
#include <QStandardItemModel>
#include <QTreeView>

#include <gtest/gtest.h>

TEST(VACellGeometry, OneTruncatedLineIsCentredAsEachCellCentresIt)
{
    EXPECT_EQ(VACellGeometry::lineHeight(9.7, 2.5), 15.0);  // 12.2 rounds up to 13, plus 2
    const QRectF frame(0, 10, 100, 20);
    // Centring leaves (20 - 15) / 2 = 2.5 above the line, an unrounded top of 12.5. The offset of
    // -1 makes that 11.5 and expects 12; the offset of 0 expects 13, so halves go up.
    EXPECT_EQ(VACellGeometry::centredLineFrame(frame, 15.0, -1.0), QRectF(0, 12, 100, 15)) << "text field cell";
    EXPECT_EQ(VACellGeometry::centredLineFrame(frame, 15.0, 0.0), QRectF(0, 13, 100, 15)) << "browser cell";

    // Both calls cut a slice off rest and shrink it in place, so the checks depend on their order:
    // 10 to 60 loses 20 on the left, then a request for 80 gets just the 30 that remain.
    QRectF rest(10, 0, 50, 20);
    EXPECT_EQ(VACellGeometry::divideMinX(rest, 20), QRectF(10, 0, 20, 20));
    EXPECT_EQ(rest, QRectF(30, 0, 30, 20));
    EXPECT_EQ(VACellGeometry::divideMaxX(rest, 80), QRectF(30, 0, 30, 20)) << "never more than there is";
    EXPECT_EQ(rest.width(), 0);
}

TEST(VATextFieldCell, OnlyTruncatingModesCentreTheText)
{
    VATextFieldCell cell;
    QFont font;
    font.setPixelSize(12);
    // Taller than one line of the 12 pixel font, so a centred line and an untouched frame can be
    // told apart.
    const QRectF frame(0, 0, 120, 40);
    for (int mode = 0; mode <= 5; ++mode) {
        cell.setLineBreakMode(mode);
        const QRectF text = cell.textFrameForFrame(frame, font);
        if (mode < 3)
            EXPECT_EQ(text, frame) << "mode " << mode;
        else
            EXPECT_EQ(text.height(), VACellGeometry::lineHeight(font)) << "mode " << mode;
    }
}

TEST(VAImageAndTextFieldCell, DrawsItsImageBeforeTheTextAndKeepsItInCopies)
{
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), "a long name that is cut in the middle of the cell");
    QTreeView view;
    view.setModel(&model);
    view.resize(300, 100);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 200, 20);
    option.font = view.font();
    option.decorationSize = QSize(16, 16);

    // On the heap so that it can be deleted before the copy paints: the copy has to hold the image
    // without help from the original.
    auto* cell = new VAImageAndTextFieldCell;
    cell->setLineBreakMode(VALineBreakByTruncatingMiddle);
    QPixmap red(16, 16);
    red.fill(Qt::red);
    cell->setImage(red);
    std::unique_ptr<VAImageAndTextFieldCell> copy(cell->copy());
    delete cell;

    QImage canvas(200, 20, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        copy->paint(&painter, option, model.index(0, 0));
    }
    EXPECT_EQ(canvas.pixelColor(6, 10), QColor(Qt::red)) << "image six points in";
    EXPECT_EQ(canvas.pixelColor(2, 10), QColor(Qt::white));

    // Without an image it edits where a plain text cell edits.
    VATextFieldCell plain;
    VAImageAndTextFieldCell bare;
    QLineEdit plainEditor, bareEditor, imageEditor;
    plain.updateEditorGeometry(&plainEditor, option, model.index(0, 0));
    bare.updateEditorGeometry(&bareEditor, option, model.index(0, 0));
    copy->updateEditorGeometry(&imageEditor, option, model.index(0, 0));
    EXPECT_EQ(bareEditor.geometry(), plainEditor.geometry());
    // The option's rect starts at 0, so the left edge is the bare offset: 16 for the image and 8
    // around it make 24.
    EXPECT_EQ(imageEditor.geometry().left(), 16 + 8);
}

TEST(VAImageAndTextTabViewItem, PlacesTheImageByTabPosition)
{
    VAImageAndTextTabViewItem item("Columns");
    QFont font;
    // Measured before the image is set, so the difference is what the image adds: its width of 12
    // and a gap of 2.
    const qreal plainWidth = item.sizeOfLabel(font).width();
    QPixmap image(12, 10);
    item.setImage(image);
    EXPECT_EQ(item.sizeOfLabel(font).width(), plainWidth + 14);

    const QRectF rect(20, 0, 100, 20);
    QRectF label;
    const QPointF top = item.imagePosition(rect, VAImageAndTextTabViewItem::TopTabs, &label);
    const QPointF right = item.imagePosition(rect, VAImageAndTextTabViewItem::RightTabs, nullptr);
    EXPECT_EQ(top, QPointF(20, 5));
    EXPECT_EQ(right.x(), top.x() + 12);
    EXPECT_EQ(label, QRectF(34, 0, 86, 20));
}

TEST(VABezierPathAdditions, RoundedRectangleKeepsItsBoundsAndCutsTheCorners)
{
    QPainterPath path;
    const QRectF rect(10, 20, 100, 18);
    appendBezierPathWithRoundedRect(path, rect, 8.0);
    EXPECT_LT((path.boundingRect().topLeft() - rect.topLeft()).manhattanLength(), 0.01);
    EXPECT_LT((path.boundingRect().bottomRight() - rect.bottomRight()).manhattanLength(), 0.01);
    EXPECT_TRUE(path.contains(rect.center()));
    // Each probe lies one unit of manhattan length in from its corner. At the top left, inward is
    // (50, 9), which gives about (10.85, 20.15): inside the rect but outside a curve of radius 8.
    for (const QPointF& corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()}) {
        const QPointF inward = rect.center() - corner;
        EXPECT_FALSE(path.contains(corner + inward * (1.0 / inward.manhattanLength())));
    }
    EXPECT_EQ(path.elementAt(0), QPointF(60, 20)) << "starts in the middle of the top edge";
}

TEST(VABrowserCell, AFolderUnderADragIsDrawnHighlighted)
{
    BrowserHarness h;
    VABrowserMatrix* first = h.column(0);
    const QColor highlight = first->palette().color(QPalette::Active, QPalette::Highlight);
    // Grabbing renders the row anew, so the count shows the cell's state at the time of the call,
    // with no update request needed.
    const auto highlightedPixels = [&](int row) {
        const QImage image = first->viewport()->grab(first->cellFrameAtRow(row)).toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y) == highlight;
        return count;
    };
    EXPECT_EQ(highlightedPixels(3), 0);
    h.browser->loadedCellAtRow(3, 0)->dragHighlighted = true;
    EXPECT_GT(highlightedPixels(3), 100);
    EXPECT_TRUE(VABrowserCell::isDragHighlighted(first->cellAtRow(3)));
    EXPECT_EQ(highlightedPixels(4), 0);
}

TEST(VABrowserMatrix, RedrawsAfterReleasesOnlyOnTheSystemsThatNeedIt)
{
    // Static because the handler must convert to a plain function pointer, which rules out
    // capturing a local.
    static int logged = 0;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        logged += text == "Additional redraw :-(";
    });
    struct Case {
        unsigned long version;
        bool freeStanding;
        int logs;
    };
    // The redraw is expected from 0x1040 and 0x1042 but not from their outer neighbours 0x1039 and
    // 0x1043, and not inside a browser even at 0x1040.
    for (const Case& c : {Case{0x1040, true, 1}, Case{0x1042, true, 1}, Case{0x1039, true, 0}, Case{0x1043, true, 0},
                          Case{0x1040, false, 0}}) {
        Gestalt::setSystemVersionProvider([&] { return std::optional<unsigned long>(c.version); });
        logged = 0;
        std::unique_ptr<VABrowserMatrix> matrix(c.freeStanding ? new VABrowserMatrix : new VABrowserMatrix(nullptr, nullptr));
        matrix->resize(100, 100);
        BrowserHarness::mouse(matrix.get(), QEvent::MouseButtonPress, {10, 10});
        BrowserHarness::mouse(matrix.get(), QEvent::MouseButtonRelease, {10, 10});
        EXPECT_EQ(logged, c.logs) << std::hex << c.version << (c.freeStanding ? " free" : " in a browser");
    }
    Gestalt::setSystemVersionProvider({});
    qInstallMessageHandler(previous);
}
