// The column view's preview column: the cell that lays out a file's
// attributes, and the window that adds, removes and re-fits it.
#include "TestSupport.h"
#include "window_Support.h"

#include "HCBrowserCell.h"
#include "HCDocument.h"
#include "VABrowserMatrix.h"

#include <QAction>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>

#include <cmath>

using namespace halcyon::test;

namespace {

// Serves both as painted text and as the real comment of a zip entry, so it has to be long enough
// to wrap in a narrow column.
const QString kComment = QStringLiteral("An entry comment that is long enough to wrap over several lines "
                                        "of the preview when its column is narrow");

// The lowest row of an image holding a pixel darker than light grey, or -1.
int lowestInkRow(const QImage& image)
{
    // Searching upwards lets the first dark pixel end the search. The result of -1 for a blank
    // image lies above any row of text, so a preview that drew nothing fails the lower bound in
    // the test that uses this.
    for (int y = image.height() - 1; y >= 0; --y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 200)
                return y;
    return -1;
}

// Paints one preview cell on white. The cell's rectangle covers just `height`, while the image
// goes on for `extra` more rows, so text that runs out of the cell lands there as ink and is not
// cut off unnoticed.
QImage paintPreview(const QStringList& names, const QStringList& values, int width, int height, int extra = 0,
                    const QPalette& palette = QPalette())
{
    HCBrowserCell cell;
    HCBrowserCellData data;
    data.isPreviewCell = true;
    data.attrStrings = names;
    data.valueStrings = values;
    QImage image(width, height + extra, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, width, height);
    option.palette = palette;
    struct Exposed : HCBrowserCell {
        using HCBrowserCell::drawInterior;
    };
    static_cast<Exposed&>(cell).drawInterior(&painter, option, data);
    return image;
}

}  // namespace

TEST(HCBrowserCellPreview, IconAndRowsSitWhereTheLayoutPutsThem)
{
    // The 128 wide icon is centred: (200 - 128) / 2 = 36. At a width of 100 the same sum gives
    // -14, and the position is held at 0 so that the icon's left edge stays visible.
    EXPECT_EQ(HCBrowserCell::iconFrame(200), QRectF(36, 10, 128, 128));
    EXPECT_EQ(HCBrowserCell::iconFrame(100).x(), 0);
    // Without rows the height is the 168 where the first row would begin plus a margin of 20 at
    // the bottom.
    EXPECT_EQ(HCBrowserCell::heightForWidth(200, {}, {}), 188);

    const QList<HCBrowserCell::PreviewRow> rows =
        HCBrowserCell::previewRows(200, {"Name", "Size"}, {"a.txt", "12 bytes", "extra"});
    ASSERT_EQ(rows.size(), 2);  // more values than names: the extra one has no row
    EXPECT_EQ(rows[0].nameFrame.top(), 168);
    // A row starts 2 below the taller of the two frames above it, so a wrapped value pushes the
    // next name down as well.
    EXPECT_EQ(rows[1].nameFrame.top(), std::max(rows[0].nameFrame.bottom(), rows[0].valueFrame.bottom()) + 2);
    // More names than values: the rows without a value keep their name.
    const QList<HCBrowserCell::PreviewRow> bare = HCBrowserCell::previewRows(200, {"Name", "Size"}, {"a.txt"});
    ASSERT_EQ(bare.size(), 2);
    EXPECT_EQ(bare[1].valueFrame.height(), 0);
    EXPECT_GT(bare[1].nameFrame.height(), 0);
}

TEST(HCBrowserCellPreview, ALongCommentIsDrawnWhollyInsideTheHeightItWasGiven)
{
    // The 104 characters and a space, 20 times over, make 2100 characters, which are then cut to
    // 2000.
    const QString comment = QString(kComment + QLatin1Char(' ')).repeated(20).left(2000);
    const QStringList names{"Name", "Comment"};
    for (int width : {150, 230, 400, 600}) {
        SCOPED_TRACE(width);
        const QStringList values{"a.txt", comment};
        const qreal height = HCBrowserCell::heightForWidth(width, names, values);
        const QList<HCBrowserCell::PreviewRow> rows = HCBrowserCell::previewRows(width, names, values);
        // Drawn with room to spare below, the comment still ends inside its row.
        const QImage image = paintPreview(names, values, width, int(std::ceil(height)), 200);
        const int lowest = lowestInkRow(image);
        EXPECT_LE(lowest, rows.last().valueFrame.bottom());
        // The two bounds belong together: ink below the frame would mean that the text overflows
        // its row, and ink ending two or more lines above the bottom would mean that text is
        // missing or that the measured height is too large.
        EXPECT_GT(lowest, rows.last().valueFrame.bottom() - 2 * QFontMetricsF(HCBrowserCell::valueFont()).height());
        // The last row is followed by the usual gap of 2 and the bottom margin of 20, which ties
        // heightForWidth() to the frames that previewRows() gives.
        EXPECT_EQ(height, rows.last().valueFrame.bottom() + 2 + 20);
    }
}

TEST(HCBrowserCellPreview, ThePreviewIsDrawnInThePalettesColoursLightOrDark)
{
    // The preview's column is disabled: the background is its disabled one,
    // as below the cell, but the text is not dimmed.
    QPalette dark;
    dark.setColor(QPalette::Base, QColor(30, 30, 34));
    dark.setColor(QPalette::Disabled, QPalette::Base, QColor(42, 42, 46));
    dark.setColor(QPalette::Text, QColor(238, 238, 236));
    // Red is a trap. Its grey value is 87 against 237 for the active text, so a value drawn in the
    // disabled text colour misses the tolerance of 40 by far.
    dark.setColor(QPalette::Disabled, QPalette::Text, Qt::red);
    QPalette bright;
    // Setting a role without naming a group sets it for all groups, so the disabled background of
    // this palette is the same 245 grey.
    bright.setColor(QPalette::Base, QColor(245, 245, 245));
    bright.setColor(QPalette::Text, QColor(10, 10, 10));
    for (const QPalette& palette : {dark, bright}) {
        const QColor base = palette.color(QPalette::Disabled, QPalette::Base);
        SCOPED_TRACE(base.name().toStdString());
        const QStringList names{"Name", "Size"};
        const QStringList values{"MMMMMMMM", "WWWWWWWW"};
        const QImage image = paintPreview(names, values, 220, 230, 0, palette);
        const QList<HCBrowserCell::PreviewRow> rows = HCBrowserCell::previewRows(220, names, values);
        EXPECT_EQ(QColor(image.pixel(0, 0)), base) << "the background";
        // The last pixel of the 220 by 230 image, so the background has to fill the cell to its
        // far corner.
        EXPECT_EQ(QColor(image.pixel(219, 229)), base);
        // Ink in each part of the table, nearest to the colour it should be.
        const auto inkIn = [&](const QRectF& frame) {
            QColor farthest = base;
            int distance = 0;
            for (int y = int(frame.top()); y < int(frame.bottom()); ++y)
                for (int x = int(frame.left()); x < int(frame.right()); ++x) {
                    const QColor c(image.pixel(x, y));
                    const int d = std::abs(qGray(c.rgb()) - qGray(base.rgb()));
                    if (d > distance) {
                        distance = d;
                        farthest = c;
                    }
                }
            return farthest;
        };
        const QColor value = inkIn(rows[0].valueFrame);
        const QColor text = palette.color(QPalette::Active, QPalette::Text);
        EXPECT_LE(std::abs(qGray(value.rgb()) - qGray(text.rgb())), 40) << value.name().toStdString();
        const QColor name = inkIn(rows[0].nameFrame);
        // The expected colour is taken from the cell's own function, so this comparison shows just
        // that the names are painted with it. The two checks that follow judge whether the colour
        // itself is readable.
        const QColor grey = HCBrowserCell::previewNameColour(text, base);
        EXPECT_LE(std::abs(qGray(name.rgb()) - qGray(grey.rgb())), 40) << name.name().toStdString();
        // The names stand apart from the values and from the background.
        EXPECT_GT(std::abs(qGray(grey.rgb()) - qGray(base.rgb())), 60);
        EXPECT_GT(std::abs(qGray(grey.rgb()) - qGray(text.rgb())), 60);
    }
}

TEST(HCBrowserCellPreview, ADateAndTimeALittleTooWideStayOnOneLineAndLongTextStillWraps)
{
    const QString date = QStringLiteral("12/03/2024 14:03");
    const qreal natural = QFontMetricsF(HCBrowserCell::valueFont()).horizontalAdvance(date);
    const qreal lineHeight = QFontMetricsF(HCBrowserCell::valueFont()).height();
    // The width the columns beside the value take.
    const qreal besides = 200 - HCBrowserCell::previewRows(200, {"Modified"}, {date})[0].valueFrame.width();
    for (const qreal share : {1.0, 0.9, 0.8}) {
        SCOPED_TRACE(share);
        // If the date is 100.4 wide, the shares give value frames of 100, 90 and 80. Because of
        // the rounding down, even the full share can be slightly too narrow for the normal font.
        const qreal width = std::floor(natural * share) + besides;
        const QList<HCBrowserCell::PreviewRow> rows = HCBrowserCell::previewRows(width, {"Modified"}, {date});
        EXPECT_TRUE(rows[0].valueOnOneLine);
        EXPECT_EQ(rows[0].valueFrame.height(), lineHeight);
        // The row brings its own font, and the date has to fit when measured with that one. The
        // row's height stays that of the normal font, so a reduced font does not move the rows
        // below.
        EXPECT_LE(QFontMetricsF(rows[0].valueFont).horizontalAdvance(date), rows[0].valueFrame.width());
        EXPECT_EQ(HCBrowserCell::heightForWidth(width, {"Modified"}, {date}), 168 + lineHeight + 2 + 20);
    }
    // At half the natural width the text is no longer squeezed onto one line: it wraps, and the
    // frame grows beyond one line height.
    const QList<HCBrowserCell::PreviewRow> wrapped =
        HCBrowserCell::previewRows(std::floor(natural * 0.5) + besides, {"Modified"}, {date});
    EXPECT_FALSE(wrapped[0].valueOnOneLine);
    EXPECT_GT(wrapped[0].valueFrame.height(), lineHeight);
}

namespace {

// The temporary folder is declared first so that it is destroyed last, after the shell that has
// the archive open. The window and browser pointers are set by open() and are borrowed, not owned
// here.
struct ColumnPreviewFixture : ::testing::Test {
    TempFolder temp;
    std::unique_ptr<WindowShell> shell;
    QString archive;
    HCMainWinController* window = nullptr;
    HCBrowser* browser = nullptr;

    // Builds the archive, gives one entry a comment and opens it in the column view. A failed
    // assertion leaves only this method, so tests must call it inside ASSERT_NO_FATAL_FAILURE or
    // they would go on with null pointers.
    void open(bool iconsShown = true)
    {
        ASSERT_TRUE(haveCommand("zip") && haveCommand("zipnote") && haveCommand("zipinfo"))
            << "zip, zipnote and zipinfo are needed";
        // Each file holds 3000 copies of one letter, which packs very well, so the packed size
        // differs clearly from the size and a mix-up of the two would show.
        archive = makeZip(temp, "preview.zip", {"top.txt", "docs/readme.txt", "docs/sub/x.txt"},
                          [](const QString& name) { return std::string(3000, name.at(0).toLatin1()); });
        // zipnote takes the comments back in the form it lists them.
        const std::string notes = "@ docs/readme.txt\n" + kComment.toStdString() + "\n@ (comment above this line)\n";
        // The notes and the path reach the shell as the arguments $1 and $2 and not as part of the
        // script, so their spaces and parentheses need no quoting. The extra "sh" fills $0, and
        // '%s' stops printf from reading the notes as a format.
        const CommandResult noted = runCommand(
            {"sh", "-c", "printf '%s' \"$1\" | zipnote -w \"$2\"", "sh", notes, archive.toStdString()});
        ASSERT_EQ(noted.status, 0) << noted.output;
        shell = std::make_unique<WindowShell>(HCColumnsViewType);
        // Both preferences are set before the window opens, so its first columns are already built
        // with them.
        shell->controller.preferences()->setColumnPreviewShown(true);
        shell->controller.preferences()->setColumnIconShown(iconsShown);
        window = shell->open(archive);
        ASSERT_NE(window, nullptr);
        window->window()->resize(900, 600);
        window->window()->show();
        browser = window->columnBrowser();
    }
    VABrowserMatrix* lastMatrix() const { return browser->matrixInColumn(browser->lastColumn()); }
    // Gives null when the first row of the last column is missing or is an ordinary entry. The
    // cell belongs to the matrix, so ask for it again after the path or the columns have changed.
    const HCBrowserCellData* previewCell() const
    {
        const auto* cell = dynamic_cast<const HCBrowserCellData*>(lastMatrix()->cellDataAtRow(0));
        return cell && cell->isPreviewCell ? cell : nullptr;
    }
    // zipinfo's line for the entry: permissions, version, system, size,
    // type, packed size, method, date, time, name.
    QStringList zipinfoLine(const std::string& entry) const
    {
        // The output is padded into columns with runs of spaces. Reducing these to single spaces
        // before splitting gives fixed positions: 3 is the size, 5 the packed size, 7 the date and
        // 8 the time.
        const CommandResult info = runCommand({"zipinfo", "-l", archive.toStdString(), entry});
        return QString::fromStdString(info.output).simplified().split(' ');
    }
};

}  // namespace

TEST_F(ColumnPreviewFixture, AFileInTheLastColumnGetsOneDisabledPreviewWithZipinfosValues)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(browser->setPath("/docs/readme.txt"));
    // Column 0 lists the top level and column 1 the docs folder, so the preview of the file is
    // column 2.
    ASSERT_EQ(browser->lastColumn(), 2);
    const HCBrowserCellData* cell = previewCell();
    ASSERT_NE(cell, nullptr);
    EXPECT_FALSE(lastMatrix()->isEnabled());
    EXPECT_EQ(lastMatrix()->numberOfRows(), 1);
    EXPECT_FALSE(cell->image.isNull());
    EXPECT_EQ(cell->attrStrings, HCDocument::attributeGUINamesForDocType(HCZipArchiveType));
    EXPECT_EQ(cell->attrStrings, QStringList({"Name", "Modified", "Size", "Packed", "Comment"}));

    const QStringList info = zipinfoLine("docs/readme.txt");
    ASSERT_GE(info.size(), 10);
    QDateTime modified = QDateTime::fromString(info[7] + " " + info[8], "yy-MMM-dd HH:mm");
    // A two-digit year is read as one of the 1900s, so 24 becomes 1924. Zip dates begin in 1980,
    // so anything earlier is moved on by a century, here to 2024.
    if (modified.date().year() < 1980)
        modified = modified.addYears(100);
    ASSERT_EQ(cell->valueStrings.size(), 5);
    EXPECT_EQ(cell->valueStrings[0], "readme.txt");
    // The preview shows the entry's DOS time, which zip rounds up to an even
    // second; zipinfo shows the exact second of the extra field. At hh:mm:59
    // the two fall in different minutes.
    const QString format = window->dateFormattingString();
    // Both possible minutes are accepted: a file written at 14:03:59 is listed by zipinfo as
    // 14:03, while its DOS time is rounded up to 14:04:00.
    const QStringList dates{modified.toString(format), modified.addSecs(60).toString(format)};
    EXPECT_TRUE(dates.contains(cell->valueStrings[1]))
        << cell->valueStrings[1].toStdString() << " is neither of " << dates.join(", ").toStdString();
    EXPECT_EQ(cell->valueStrings[2], HCStringForSize(info[3].toULongLong()));
    EXPECT_EQ(cell->valueStrings[3], HCStringForSize(info[5].toULongLong()));
    EXPECT_EQ(cell->valueStrings[4], kComment);
}

TEST_F(ColumnPreviewFixture, FoldersGetNoPreviewAndTheSwitchRemovesAndAddsItAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(browser->setPath("/docs/sub"));
    EXPECT_EQ(previewCell(), nullptr);
    EXPECT_TRUE(lastMatrix()->isEnabled());

    ASSERT_TRUE(browser->setPath("/top.txt"));
    ASSERT_NE(previewCell(), nullptr);
    // For a file at the top level the preview is column 1, so switching it off has to leave column
    // 0 as the last one.
    const int withPreview = browser->lastColumn();
    HCPrefsModel* prefs = shell->controller.preferences();
    prefs->setColumnPreviewShown(false);
    // The whole column has to disappear, not just its content, and the path stays selected so that
    // the preview can return without a new selection.
    ASSERT_TRUE(waitFor([&] { return browser->lastColumn() == withPreview - 1; }, halcyon::test::kHangMs));
    EXPECT_EQ(previewCell(), nullptr);
    prefs->setColumnPreviewShown(true);
    ASSERT_TRUE(waitFor([&] { return browser->lastColumn() == withPreview; }, halcyon::test::kHangMs));
    EXPECT_NE(previewCell(), nullptr);
}

TEST_F(ColumnPreviewFixture, WideningTheColumnRefitsThePreviewToItsText)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(browser->setPath("/docs/readme.txt"));
    ASSERT_NE(previewCell(), nullptr);
    // Works out the expected cell size from the usable width inside the column, which is what the
    // text is wrapped to, and rounds the height up to whole pixels so that the last line is not
    // cut. It reads the current preview cell on each call, so the preview must stay in place
    // during the resize.
    auto fitted = [&](int columnWidth) {
        const int content = browser->columnContentWidthForColumnWidth(columnWidth);
        return QSize(content, int(std::ceil(HCBrowserCell::heightForWidth(content, previewCell()->attrStrings,
                                                                          previewCell()->valueStrings))));
    };
    browser->setColumnWidth(500);
    ASSERT_TRUE(waitFor([&] { return lastMatrix()->cellSize() == fitted(500); }, halcyon::test::kHangMs));
    // Kept before the column is made narrower, since the same text needs more lines at 180 than at
    // 500 and the cell has to grow taller.
    const int wideHeight = lastMatrix()->cellSize().height();
    browser->setColumnWidth(180);
    ASSERT_TRUE(waitFor([&] { return lastMatrix()->cellSize() == fitted(180); }, halcyon::test::kHangMs));
    EXPECT_GT(lastMatrix()->cellSize().height(), wideHeight);
}

TEST_F(ColumnPreviewFixture, WithoutColumnIconsOnlyThePreviewShowsOne)
{
    ASSERT_NO_FATAL_FAILURE(open(false));
    ASSERT_TRUE(browser->setPath("/docs/readme.txt"));
    // Column 1 lists the docs folder, so this is an ordinary row, which must follow the icon
    // preference, while the preview in the column after it keeps its icon.
    const VABrowserCellData* row = browser->matrixInColumn(1)->cellDataAtRow(0);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->image.isNull());
    ASSERT_NE(previewCell(), nullptr);
    EXPECT_FALSE(previewCell()->image.isNull());
}
