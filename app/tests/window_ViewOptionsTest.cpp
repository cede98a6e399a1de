// The archive window's view options: one window or all windows, the panes,
// the list's column check boxes, the heights the settings give, and values
// from the shared preference file kept in range.
#include "window_Support.h"

#include "HCDocument.h"
#include "HCIconView.h"
#include "HCViewSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>

#include <cmath>

using namespace halcyon::test;

namespace {

// Two ZIP archives made once per test, opened in windows of a shell.
struct TwoWindows {
    // Members are destroyed in reverse order, so the folder with the archives outlives the shell
    // that opened them.
    TempFolder temp;
    WindowShell shell;
    QString first;
    QString second;
    // Both are null until open() has run.
    HCMainWinController* a = nullptr;
    HCMainWinController* b = nullptr;

    // The view type reaches the shell before an archive is opened, so list tests get list windows
    // from the start.
    explicit TwoWindows(int viewType = HCIconsViewType) : shell(viewType)
    {
        // The callback hands back the name it is given, so an entry's text is its own name.
        const auto content = [](const QString& name) { return name.toStdString(); };
        first = makeZip(temp, "first.zip", {"a.txt", "docs/b.txt"}, content);
        second = makeZip(temp, "second.zip", {"c.txt"}, content);
    }
    HCPrefsModel* prefs() { return shell.controller.preferences(); }
    // Tries the second archive even when the first fails, and is true only when both gave a
    // window. Preferences that the windows should start with have to be set before this call.
    bool open()
    {
        a = shell.open(first);
        b = shell.open(second);
        return a && b;
    }
};

// What a user's choice in a pop-up does.
void chooseTextSize(QComboBox* button, int points)
{
    // The items carry tags, not bare sizes: 14 points is looked up as 14 + HCTextSizeTagBase. A
    // size that is not offered gives -1; the assertion then leaves this helper, but the calling
    // test goes on.
    const int index = button->findData(points + HCTextSizeTagBase);
    ASSERT_GE(index, 0) << points;
    button->setCurrentIndex(index);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so the
    // signal is sent by hand.
    emit button->activated(index);
}

// Reads the list itself and not the check boxes, so it does not ask for the window's panes.
QStringList columnKeys(HCMainWinController* window)
{
    QStringList keys;
    for (const HCTableColumn& column : window->listOutlineView()->tableColumns())
        keys << column.identifier;
    return keys;
}

// Gives null when the window's archive type has no column of that title. Callers use the result
// unchecked, so the title must belong to the current type.
QCheckBox* columnBox(HCMainWinController* window, const QString& title)
{
    for (QCheckBox* box : window->listColumnOptionMatrix()->findChildren<QCheckBox*>())
        if (box->text() == title)
            return box;
    return nullptr;
}

// The height the view has really laid out, as against the one it is set to in uniformRowHeight().
// It needs at least one row: an empty model gives an invalid index and so an empty rectangle.
int rowHeight(HCOutlineView* view)
{
    const QModelIndex first = view->model()->index(0, 0);
    return view->visualRect(first).height();
}

// A BMP header that claims an image of 100,000 x 100,000 pixels.
void writeHugeBmp(const QString& path)
{
    // 14 bytes of file header and 40 of image header, with no pixel data after them. The zero fill
    // supplies the fields not set below.
    QByteArray header(54, '\0');
    // BMP numbers are little-endian: 100000 is 0x000186A0 and is written as A0 86 01 00.
    auto put32 = [&](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            header[at + i] = char((value >> (8 * i)) & 0xFF);
    };
    header[0] = 'B';
    header[1] = 'M';
    // The file size and the offset of the pixels are both 54, the end of the headers; 40 is the
    // size of the image header.
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, 100000);
    put32(22, 100000);
    // One colour plane and 24 bits a pixel, so the claimed image would take about 30 GB. Both are
    // 16-bit fields whose high byte stays zero.
    header[26] = 1;
    header[28] = 24;
    // The file is closed, and so flushed, when this goes out of scope, before a test reads the
    // picture back.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(header);
}

}  // namespace

// Follows one pair of windows through the whole cycle: local changes in A, all windows on, a
// change coming from B, a new window, and all windows off again. Each stage builds on the values
// the one before it left.
TEST(ViewOptions, OneWindowChangesAloneAndAllWindowsChangeTogetherAndLaterWindowsStartSo)
{
    // Has to come before TwoWindows, whose constructor already makes the archives.
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TwoWindows two;
    ASSERT_TRUE(two.open());
    HCIconView* viewA = two.a->browserIconView();
    HCIconView* viewB = two.b->browserIconView();
    const HCViewPrefsPanes& panesA = two.a->viewPrefsPanes();

    // This window only: A changes, B and the preferences stay.
    panesA.iconsIconSizeSlider->setValue(64);
    EXPECT_EQ(panesA.iconsIconSizeTextField->text(), "64 x 64");
    EXPECT_EQ(viewA->iconSize(), QSize(64, 64));
    // 48 is the size B and the preferences started with, so A's 64 has not leaked out.
    EXPECT_EQ(viewB->iconSize(), QSize(48, 48));
    EXPECT_EQ(two.prefs()->iconsIconSize(), QSizeF(48, 48));
    // The button ids are the tag base plus the position, so base + 2 stands for position 2.
    two.a->viewPrefsPanes().iconsLabelPositionMatrix->button(HCLabelPositionTagBase + 2)->click();
    EXPECT_EQ(viewA->labelPosition(), 2);
    EXPECT_EQ(viewB->labelPosition(), 0);

    // All windows: A's settings become everyone's, and B's pane says so.
    panesA.iconsAllWindowsMatrix->button(HCAllWindowsTag)->click();
    EXPECT_TRUE(two.prefs()->isIconsAllWindowsAffected());
    EXPECT_EQ(viewB->iconSize(), QSize(64, 64));
    EXPECT_EQ(viewB->labelPosition(), 2);
    // B's controls are checked as well as its view, since a pane left on the old choice would
    // misreport what a change in B does.
    EXPECT_EQ(two.b->viewPrefsPanes().iconsAllWindowsMatrix->checkedId(), HCAllWindowsTag);
    EXPECT_EQ(two.b->viewPrefsPanes().iconsIconSizeSlider->value(), 64);

    // A change in B now reaches A at once.
    chooseTextSize(two.b->viewPrefsPanes().iconsTextSizeButton, 14);
    EXPECT_EQ(two.prefs()->iconsTextSize(), 14.0f);
    // 36 is the label height for 12 points as well as for 14. The step to 15 below, which gives
    // 38, is what shows in the view that the change arrived.
    EXPECT_EQ(viewA->labelHeight(), 36);
    EXPECT_EQ(viewB->labelHeight(), 36);
    chooseTextSize(two.b->viewPrefsPanes().iconsTextSizeButton, 15);
    EXPECT_EQ(viewA->labelHeight(), 38);

    // A window opened later starts with them.
    const QString third = makeZip(two.temp, "third.zip", {"d.txt"}, [](const QString&) { return "d"; });
    HCMainWinController* c = two.shell.open(third);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->browserIconView()->iconSize(), QSize(64, 64));
    EXPECT_EQ(c->browserIconView()->labelHeight(), 38);
    EXPECT_EQ(c->browserIconView()->labelPosition(), 2);

    // Back to this window only: every window keeps what it has, later
    // changes stay local.
    panesA.iconsAllWindowsMatrix->button(HCThisWindowOnlyTag)->click();
    panesA.iconsIconSizeSlider->setValue(32);
    EXPECT_EQ(viewA->iconSize(), QSize(32, 32));
    // B and the preferences keep the shared 64 while A goes to 32: switching off cuts the link and
    // does not bring back the old 48.
    EXPECT_EQ(viewB->iconSize(), QSize(64, 64));
    EXPECT_EQ(two.prefs()->iconsIconSize(), QSizeF(64, 64));
}

// Runs the same steps once for each background choice. A has a picture of its own every time; only
// the choice in force when all windows is switched on decides whether its path goes into the
// preferences.
TEST(ViewOptions, TurningAllWindowsOnStoresThePictureOnlyWhenItIsTheBackground)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    struct Case {
        int choice;
        bool storesPicture;
    };
    for (const Case& c : {Case{HCBackgroundPictureTag, true}, Case{HCBackgroundWhiteTag, false},
                          Case{HCBackgroundColourTag, false}}) {
        SCOPED_TRACE(c.choice);
        // New windows and a new folder for each case, so no choice carries over to the next one.
        TwoWindows two;
        QImage image(20, 20, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString picture = qpath(two.temp.path()) + "/back.png";
        ASSERT_TRUE(image.save(picture));
        // A marker path that is only compared, not loaded: if it is still there at the end, the
        // stored picture was not overwritten.
        two.prefs()->setIconsBackgroundPicture("/stored/before.png");
        ASSERT_TRUE(two.open());
        const HCViewPrefsPanes& panes = two.a->viewPrefsPanes();

        // The window's own picture, chosen while this window only.
        panes.iconsBackgroundMatrix->button(HCBackgroundPictureTag)->click();
        two.a->iconsBackgroundPictureAction();
        // Answers the file panel that the action above has opened.
        choosePath(two.a, picture);
        EXPECT_EQ(two.a->iconsSettings().backgroundPicture, picture);
        EXPECT_TRUE(two.a->browserIconView()->drawsPicture());
        EXPECT_TRUE(two.a->browserIconView()->hasPicture());
        EXPECT_EQ(two.prefs()->iconsBackgroundPicture(), "/stored/before.png");

        // For white and colour this leaves the picture in A's settings but no longer in use, which
        // is the state the case is about.
        panes.iconsBackgroundMatrix->button(c.choice)->click();
        // isVisibleTo() asks whether the control would show if the tab view did, so the check
        // holds even when the panes are not on screen.
        EXPECT_EQ(panes.iconsBackgroundColorWell->isVisibleTo(panes.viewPrefsTabView), c.choice == HCBackgroundColourTag);
        EXPECT_EQ(panes.iconsBackgroundPictureButton->isVisibleTo(panes.viewPrefsTabView),
                  c.choice == HCBackgroundPictureTag);
        panes.iconsAllWindowsMatrix->button(HCAllWindowsTag)->click();
        EXPECT_EQ(two.prefs()->iconsBackgroundColourChoice(), c.choice);
        // With white, for example, the choice is stored but the path is still
        // "/stored/before.png", although A's own settings name back.png.
        EXPECT_EQ(two.prefs()->iconsBackgroundPicture(), c.storesPicture ? picture : "/stored/before.png");
        EXPECT_EQ(two.b->browserIconView()->drawsPicture(), c.storesPicture);
    }
}

// Goes through the ways to end up without a picture: a cancelled panel, a folder, an oversized
// image, a file that is not an image, and one deleted after it was loaded.
TEST(ViewOptions, ACancelledPicturePanelChangesNothingAndBadPicturesLeaveTheColour)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TwoWindows two;
    ASSERT_TRUE(two.open());
    const HCViewPrefsPanes& panes = two.a->viewPrefsPanes();
    panes.iconsBackgroundMatrix->button(HCBackgroundColourTag)->click();
    two.a->iconsBackgroundColourAction(Qt::green);
    // A copy taken after green was set, to compare with once the panel is cancelled.
    const HCIconsViewSettings before = two.a->iconsSettings();

    two.a->iconsBackgroundPictureAction();
    QFileDialog* panel = shownDialog<QFileDialog>(two.a);
    ASSERT_NE(panel, nullptr);
    // Image files only.
    EXPECT_TRUE(panel->nameFilters().join(' ').contains("*.png"));
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
    panel->reject();
    reactivate(two.a);
    EXPECT_EQ(two.a->iconsSettings().backgroundPicture, before.backgroundPicture);
    EXPECT_EQ(two.a->iconsSettings().backgroundColour, before.backgroundColour);
    EXPECT_FALSE(two.a->browserIconView()->drawsPicture());
    EXPECT_TRUE(two.prefs()->iconsBackgroundPicture().isEmpty());

    // A picture that is too big or is not an image: no picture, and the
    // colour stays under it; so for one that has gone.
    const QString huge = qpath(two.temp.path()) + "/huge.bmp";
    writeHugeBmp(huge);
    const QString text = qpath(two.temp.path()) + "/notes.png";
    writeFile(text.toStdString(), "not an image");
    // A folder is not readable as a picture either and gives a null image.
    EXPECT_TRUE(HCIconView::readPicture(qpath(two.temp.path())).isNull());
    for (const QString& path : {huge, text}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(HCIconView::readPicture(path).isNull());
        panes.iconsBackgroundMatrix->button(HCBackgroundPictureTag)->click();
        two.a->iconsBackgroundPictureAction();
        choosePath(two.a, path);
        // The chosen path is kept even though nothing could be loaded from it. drawsPicture()
        // tells that a picture is the choice, hasPicture() that there is one to draw.
        EXPECT_EQ(two.a->iconsSettings().backgroundPicture, path);
        EXPECT_TRUE(two.a->browserIconView()->drawsPicture());
        EXPECT_FALSE(two.a->browserIconView()->hasPicture());
        EXPECT_EQ(two.a->iconsSettings().backgroundColour, QColor(Qt::green));
    }
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QString gone = qpath(two.temp.path()) + "/gone.png";
    ASSERT_TRUE(image.save(gone));
    // The loop left the background choice on picture, so no button needs a click here.
    two.a->iconsBackgroundPictureAction();
    choosePath(two.a, gone);
    EXPECT_TRUE(two.a->browserIconView()->hasPicture());
    QFile::remove(gone);
    // The update reads the file again, so the image loaded a moment ago is dropped once its file
    // has gone.
    two.a->updateIconsBackgroundColour(nullptr);
    EXPECT_FALSE(two.a->browserIconView()->hasPicture());
}

TEST(ViewOptions, ColumnsFollowTheOtherWindowOfTheFamilyOnlyWithAllWindowsOn)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TwoWindows two(HCListViewType);
    ASSERT_TRUE(two.open());
    // The starting list, compared below to show that local toggles are not stored.
    const QList<QByteArray> stored = two.prefs()->zipListColumns();

    // A ZIP document's boxes, in order, one per optional column.
    QWidget* matrix = two.a->listColumnOptionMatrix();
    ASSERT_NE(matrix, nullptr);
    QStringList titles;
    for (QCheckBox* box : matrix->findChildren<QCheckBox*>()) {
        titles << box->text();
        EXPECT_EQ(box->size(), QSize(145, 20));
        EXPECT_TRUE(box->isChecked()) << box->text().toStdString();
    }
    EXPECT_EQ(titles, QStringList({"Modified", "Size", "Packed", "Comment"}));
    // Four boxes of 20 pixels each. The TAR set further down has three and so a height of 60.
    EXPECT_EQ(matrix->height(), 80);

    // This window only: A alone loses the column, nothing is stored.
    columnBox(two.a, "Comment")->click();
    EXPECT_FALSE(columnKeys(two.a).contains(HCCommentKey));
    EXPECT_TRUE(columnKeys(two.b).contains(HCCommentKey));
    EXPECT_EQ(two.prefs()->zipListColumns(), stored);
    columnBox(two.a, "Comment")->click();
    EXPECT_TRUE(columnKeys(two.a).contains(HCCommentKey));
    EXPECT_EQ(two.prefs()->zipListColumns(), stored);

    // All windows: the toggle reaches B, with the stored widths.
    two.a->viewPrefsPanes().listAllWindowsMatrix->button(HCAllWindowsTag)->click();
    // Off and on again: the column has to vanish from B and then return there with its width and
    // limits, not just with its identifier.
    columnBox(two.a, "Packed")->click();
    EXPECT_FALSE(columnKeys(two.b).contains(HCPackedKey));
    EXPECT_FALSE(columnBox(two.b, "Packed")->isChecked());
    columnBox(two.a, "Packed")->click();
    const QList<HCTableColumn> columns = two.b->listOutlineView()->tableColumns();
    const auto packed = std::find_if(columns.begin(), columns.end(),
                                     [](const HCTableColumn& column) { return column.identifier == HCPackedKey; });
    ASSERT_NE(packed, columns.end());
    EXPECT_EQ(packed->width, 80);
    EXPECT_EQ(packed->minWidth, 40);
    EXPECT_EQ(packed->maxWidth, 120);
    EXPECT_TRUE(columnBox(two.b, "Packed")->isChecked());
    // The stored list ends with the column added last.
    const std::optional<HCListColumn> last = HCListColumn::unarchived(two.prefs()->zipListColumns().last());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->identifier, HCPackedKey);
    EXPECT_EQ(last->width, 80);

    // A type change replaces the boxes by the new type's.
    two.a->archiveDocument()->setFileType(HCTarArchiveType);
    QStringList tarTitles;
    for (QCheckBox* box : two.a->listColumnOptionMatrix()->findChildren<QCheckBox*>())
        tarTitles << box->text();
    EXPECT_EQ(tarTitles, QStringList({"Modified", "Size", "Attributes"}));
    // Counting in the whole area shows that the four ZIP boxes are gone and do not linger beside
    // the new three.
    EXPECT_EQ(two.a->viewPrefsPanes().listColumnsArea->findChildren<QCheckBox*>().size(), 3);
    EXPECT_EQ(two.a->listColumnOptionMatrix()->height(), 60);
}

// A window makes its panes when they are first asked for: made after the
// changes, they show the settings, the columns and the type of that moment.
TEST(ViewOptions, PanesMadeLateShowWhatTheWindowHasByThen)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TwoWindows two(HCListViewType);
    ASSERT_TRUE(two.open());
    // Up to the line that takes `late`, only A's panes may be touched. Asking B for its panes or a
    // column box earlier would make them too soon and the test would no longer cover late ones.
    two.a->viewPrefsPanes().listAllWindowsMatrix->button(HCAllWindowsTag)->click();
    chooseTextSize(two.a->viewPrefsPanes().listTextSizeButton, 14);
    two.a->viewPrefsPanes().listUseAlternatingButton->click();
    columnBox(two.a, "Packed")->click();
    EXPECT_FALSE(columnKeys(two.b).contains(HCPackedKey));

    const HCViewPrefsPanes& late = two.b->viewPrefsPanes();
    EXPECT_TRUE(late.listAllWindowsMatrix->button(HCAllWindowsTag)->isChecked());
    EXPECT_EQ(late.listTextSizeButton->currentData().toInt(), 14 + HCTextSizeTagBase);
    // Compared with A's box and not with a fixed state, so the test does not depend on the
    // default.
    EXPECT_EQ(late.listUseAlternatingButton->isChecked(), two.a->viewPrefsPanes().listUseAlternatingButton->isChecked());
    EXPECT_FALSE(columnBox(two.b, "Packed")->isChecked());
    // A box that was not touched stays on, so the new panes do not simply start with all boxes
    // off.
    EXPECT_TRUE(columnBox(two.b, "Size")->isChecked());
}

// A type change before the panes exist: they are made with the new type's boxes.
TEST(ViewOptions, PanesMadeAfterATypeChangeHoldTheNewTypesColumns)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TwoWindows two(HCListViewType);
    ASSERT_TRUE(two.open());
    // Comes before the first request for B's boxes; the other order is covered by the columns test
    // above.
    two.b->archiveDocument()->setFileType(HCTarArchiveType);
    QStringList titles;
    for (QCheckBox* box : two.b->listColumnOptionMatrix()->findChildren<QCheckBox*>())
        titles << box->text();
    EXPECT_EQ(titles, QStringList({"Modified", "Size", "Attributes"}));
}

// Checks the height functions first, then that the list, the search table and the column view
// really use such heights after a change in the pane or the preference.
TEST(ViewOptions, RowsAndLabelsTakeTheHeightsOfTheirSettings)
{
    // Icon labels: one line up to 14 points, two text lines above.
    EXPECT_EQ(HCIconLabelHeight(12), 36);
    EXPECT_EQ(HCIconLabelHeight(14), 36);
    EXPECT_EQ(HCIconLabelHeight(15), 38);
    EXPECT_EQ(HCColumnRowHeight(13), 18);
    EXPECT_EQ(HCColumnRowHeight(16), 21);

    // Skips only from here on, so the plain height checks above also run where zip is not
    // installed.
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TwoWindows two(HCListViewType);
    ASSERT_TRUE(two.open());
    HCOutlineView* list = two.a->listOutlineView();
    const HCViewPrefsPanes& panes = two.a->viewPrefsPanes();
    EXPECT_EQ(list->uniformRowHeight(), 18);
    EXPECT_EQ(rowHeight(list), 18);
    panes.listIconSizeMatrix->button(HCLargeIconsTag)->click();
    // The 32-pixel icons now set the height and no longer the text, which needs 18.
    EXPECT_EQ(list->uniformRowHeight(), 34);
    EXPECT_EQ(list->iconSize(), QSize(32, 32));
    // Lets the event loop run so that the view can lay out its rows anew; the measured height may
    // lag behind the setting.
    QTest::qWait(20);
    EXPECT_EQ(rowHeight(list), 34);

    // Text 16 without icons: the same row whichever switch came last.
    panes.listIconShownCheckBox->click();
    EXPECT_FALSE(two.a->listSettingsInEffect().iconShown);
    chooseTextSize(panes.listTextSizeButton, 16);
    EXPECT_EQ(list->uniformRowHeight(), 21);
    // On and off again, so the icons end up hidden as before. The height must come back to the 21
    // of 16-point text and not stay at that of the large icons.
    panes.listIconShownCheckBox->click();
    panes.listIconShownCheckBox->click();
    EXPECT_EQ(list->uniformRowHeight(), 21);
    panes.listUseAlternatingButton->click();
    EXPECT_TRUE(list->alternatingRowColors());
    EXPECT_FALSE(two.b->listOutlineView()->alternatingRowColors());

    // The search table follows its own pane.
    HCTableView* table = two.a->searchTableView();
    EXPECT_EQ(table->uniformRowHeight(), 18);
    two.a->viewPrefsPanes().tableIconSizeMatrix->button(HCLargeIconsTag)->click();
    EXPECT_EQ(table->uniformRowHeight(), 34);
    // The rows of a table view get their height from the vertical header, so the setting has to
    // arrive there too.
    EXPECT_EQ(table->verticalHeader()->defaultSectionSize(), 34);

    // The column view follows the preference.
    two.prefs()->setColumnTextSize(13);
    EXPECT_EQ(two.a->columnBrowser()->rowHeight(), 18);
    two.prefs()->setColumnTextSize(16);
    EXPECT_EQ(two.a->columnBrowser()->rowHeight(), 21);
    EXPECT_EQ(two.b->columnBrowser()->rowHeight(), 21);
}

// The bad values are stored before the windows open, so they come in the way a damaged or
// hand-edited preference file would bring them.
TEST(ViewOptions, StoredValuesOutOfRangeAreKeptInTheControlsRanges)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TwoWindows two;
    HCPrefsModel* prefs = two.prefs();
    prefs->setIconsIconSize(QSizeF(100000, 100000));
    prefs->setIconsLabelPosition(7);
    // NaN compares false with both ends of a range, so it has no nearest end to go to; the result
    // expected below is 12.
    prefs->setIconsTextSize(std::nanf(""));
    prefs->setIconsBackgroundColourChoice(31000);
    prefs->setListIconSize(QSizeF(100000, 100000));
    prefs->setListTextSize(-3);
    prefs->setTableIconSize(QSizeF(0, 0));
    prefs->setColumnTextSize(5000);
    ASSERT_TRUE(two.open());

    HCIconView* icons = two.a->browserIconView();
    EXPECT_EQ(icons->iconSize(), QSize(HCIconsIconSizeMax, HCIconsIconSizeMax));
    // A number beyond the range goes to the nearest end: position 7 becomes 3, list text -3
    // becomes 9, and column text 5000 becomes 24.
    EXPECT_EQ(icons->labelPosition(), 3);
    EXPECT_EQ(two.a->iconsSettings().textSize, 12.0f);
    // A choice is a tag and has no nearest value, so an unknown one falls back to white.
    EXPECT_EQ(two.a->iconsSettings().backgroundChoice, HCBackgroundWhiteTag);
    EXPECT_EQ(two.a->listSettingsInEffect().iconSize, QSizeF(32, 32));
    EXPECT_EQ(two.a->listSettingsInEffect().textSize, 9.0f);
    // A size of zero is raised to the small icons' 16, just as the list's 100000 is lowered to 32.
    EXPECT_EQ(two.a->tableSettingsInEffect().iconSize, QSizeF(16, 16));
    EXPECT_EQ(two.a->columnBrowser()->rowHeight(), HCColumnRowHeight(24));
    // The panes show the values in force, the slider at its end.
    EXPECT_EQ(two.a->viewPrefsPanes().iconsIconSizeSlider->value(), HCIconsIconSizeMax);
    EXPECT_EQ(two.a->viewPrefsPanes().iconsLabelPositionMatrix->checkedId(), HCLabelPositionTagBase + 3);
}
