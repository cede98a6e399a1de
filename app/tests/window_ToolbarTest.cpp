// The window's toolbar: which commands its items and the menu offer in each
// state of the window, its text-only form, and the controls it holds.
#include "TestSupport.h"
#include "window_Support.h"

#include "HCMainToolbarControls.h"
#include "HCSheet.h"
#include "HCZipDiskModel.h"
#include "HCZipTreeModel.h"
#include "VABrowserMatrix.h"
#include "VAToolbar.h"
#include "VAToolbarItem.h"

#include <QAction>
#include <QFile>
#include <QSet>
#include <QToolButton>

using namespace halcyon::test;

namespace {

// A sender made on the stack, with no parent or text. The window's validation and action methods
// are driven here by the menu tag it carries, so a test can issue a command without finding the
// real menu item.
struct Command : QAction {
    explicit Command(int tag) { setMenuTag(this, tag); }
};

// Passed to makeZip as its content callback. Entry "a.txt" holds "a.txt\n", so no file is empty
// and no two entries share the same bytes.
std::string contentOf(const QString& name)
{
    return name.toStdString() + "\n";
}

// A ZIP document whose disk model will not add.
class RefusingDisk : public HCZipDiskModel {
public:
    using HCZipDiskModel::HCZipDiskModel;
    // The rest of the disk model is inherited, so such an archive still opens, lists and extracts;
    // only the answer about adding changes.
    bool areFilesAppendable() const override { return false; }
};
class RefusingDocument : public QuietDocument {
protected:
    // Ignores the path and the flag and installs an ordinary tree model beside the refusing disk
    // model. Both are built for this document and handed over as unique_ptr, so the document side
    // owns them.
    bool makeModels(const QString&, bool) override
    {
        setModels(std::make_unique<HCZipTreeModel>(this), std::make_unique<RefusingDisk>(this));
        return true;
    }
};

// Searches the items in the toolbar at this moment. An item that has been taken out or was never
// inserted gives nullptr, and most callers use the result unchecked, so the item has to be in the
// toolbar first.
VAToolbarItem* itemNamed(HCMainWinController* window, const QString& identifier)
{
    for (VAToolbarItem* item : window->toolbar()->items())
        if (item->itemIdentifier() == identifier)
            return item;
    return nullptr;
}

// Asks the same validation a real menu item would get. The item dies on return, so just the
// boolean answer may be used afterwards.
bool offered(HCMainWinController* window, int tag)
{
    Command item(tag);
    return window->validateMenuItem(&item);
}

// The commands the window offers now. The toolbar's items and the menu items
// that stand for the same command must agree; rename has no toolbar item.
QSet<QString> offeredCommands(HCMainWinController* window)
{
    // Neither folder item belongs to the default toolbar, so both are put in before their state is
    // read. This runs again for each state of the same window; itemNamed takes the first match.
    window->toolbar()->insertItemWithItemIdentifier(HCMainToolbarAddFolderItemIdentifier);
    window->toolbar()->insertItemWithItemIdentifier(HCMainToolbarAddFoldersItemIdentifier);
    // Has to come before the table below: the segments keep the enabled state of the last
    // validation, and the table copies those values as it is built.
    window->validateToolbarItems();
    HCMainToolbarControls* c = window->toolbarControls();
    // Pairs one command's toolbar state, copied when the table is built, with the menu tags that
    // must give the same answer.
    struct Rule {
        QString name;
        bool toolbar;
        QList<int> tags;
    };
    // Extract stands for a whole family of menu items, so it is sampled: two recent tags nine
    // apart, and the first and last favourite tags. Add likewise answers for the new-folder and
    // add-folders commands.
    const Rule rules[] = {
        {"Back", c->browseControl->isEnabledForSegment(0), {HCBackTag}},
        {"Forward", c->browseControl->isEnabledForSegment(1), {HCForwardTag}},
        {"Extract", c->extractControl->isEnabledForSegment(0),
         {HCExtractTag, HCExtractAndOpenTag, HCFirstRecentTag, HCFirstRecentTag + 9, HCFirstFavoriteTag, HCLastFavoriteTag}},
        {"ExtractAll", c->extractAllControl->isEnabledForSegment(0), {HCExtractAllTag}},
        {"Add", c->archiveNewControl->isEnabledForSegment(0), {HCAddTag, HCNewFolderTag, HCAddFoldersTag}},
        {"Delete", c->deleteControl->isEnabledForSegment(0), {HCDeleteTag}},
    };
    QSet<QString> result;
    for (const Rule& rule : rules) {
        if (rule.toolbar)
            result << rule.name;
        // The result records the toolbar's side; a menu item that disagrees is reported here with
        // its tag. EXPECT lets the remaining tags be checked in the same run.
        for (int tag : rule.tags)
            EXPECT_EQ(offered(window, tag), rule.toolbar) << rule.name.toStdString() << " tag " << tag;
    }
    // Both folder items must be enabled exactly when Add is. The lookup is used without a null
    // check because the items were inserted at the top of this function.
    for (const QString& identifier : {HCMainToolbarAddFolderItemIdentifier, HCMainToolbarAddFoldersItemIdentifier})
        EXPECT_EQ(itemNamed(window, identifier)->isEnabled(), result.contains("Add")) << identifier.toStdString();
    if (offered(window, HCRenameTag))
        result << "Rename";
    return result;
}

// The view type constants double as the tags of the View menu's items, so the type is passed on as
// the tag.
void switchView(HCMainWinController* window, int type)
{
    Command item(type);
    window->viewAction(&item);
}

// Selects the first `count` entries of the top folder in the current view.
void selectFirst(HCMainWinController* window, int count)
{
    // Each branch clears the old selection first, so a count of 0 leaves nothing selected. The
    // flag `i > 0` is false for the first entry and true for later ones, which add to it: a count
    // of 2 passes false, then true. The view must hold at least `count` entries.
    switch (window->viewType()) {
    case HCIconsViewType:
        window->browserIconView()->deselectAll();
        for (int i = 0; i < count; ++i)
            window->browserIconView()->selectIconAtIndex(i, i > 0);
        break;
    // The outline view selects by node, not by row, so the entries come from the tree model's
    // root.
    case HCListViewType: {
        window->listOutlineView()->clearSelection();
        VFNode* root = window->treeModel()->root();
        for (int i = 0; i < count; ++i)
            window->listOutlineView()->selectItem(root->childAtIndex(i), i > 0);
        break;
    }
    // Column 0 shows the top folder. The Select flag adds to what is selected without clearing it,
    // which is why clearSelection has to come first.
    case HCColumnsViewType: {
        VABrowserMatrix* column = window->columnBrowser()->matrixInColumn(0);
        column->selectionModel()->clearSelection();
        for (int i = 0; i < count; ++i)
            column->selectionModel()->select(column->model()->index(i, 0), QItemSelectionModel::Select);
        break;
    }
    // Rows here are search results, which may lie in subfolders, not the top folder's entries.
    case HCSearchViewType:
        window->searchTableView()->clearSelection();
        for (int i = 0; i < count; ++i)
            window->searchTableView()->selectRow(i, i > 0);
        break;
    }
}

// Calls the search action directly instead of typing. The wait for two rows lets selectFirst take
// up to two results; in the sample archive "txt" matches three entries. A failed ASSERT leaves
// this helper but not its caller.
void search(HCMainWinController* window, const QString& text)
{
    window->searchTextField()->setText(text);
    window->searchAction(window->searchTextField());
    ASSERT_TRUE(waitUntilIdle(window));
    ASSERT_TRUE(waitFor([window] { return window->searchTableView()->model()->rowCount() >= 2; }, halcyon::test::kHangMs));
}

using Commands = QSet<QString>;

}  // namespace

// Stands in the global namespace, between the two unnamed ones, because GoogleTest finds PrintTo
// by argument-dependent lookup, and that does not look into an unnamed namespace for a Qt type.
inline void PrintTo(const QSet<QString>& set, std::ostream* os)
{
    // QSet has no fixed order; sorting makes the expected and actual sets in a failure message
    // easy to compare.
    QStringList sorted(set.begin(), set.end());
    sorted.sort();
    *os << "{" << sorted.join(", ").toStdString() << "}";
}

namespace {

// Gives each test its own folder, application shell and window. Members are destroyed in reverse
// order, so the shell closes its documents while the folder with their archives still exists.
struct ToolbarFixture : ::testing::Test {
    TempFolder temp;
    std::unique_ptr<WindowShell> shell;
    // Borrowed from the shell's document. After window->close() it must not be used until open()
    // has set it again.
    HCMainWinController* window = nullptr;

    // The skip comes before the shell is built, so without zip no application objects are made and
    // the test body does not run.
    void SetUp() override
    {
        if (!haveCommand("zip"))
            GTEST_SKIP() << "zip is needed";
        shell = std::make_unique<WindowShell>();
    }
    // Returns void because the ASSERT macros need it. A failure here ends just this method, so the
    // tests wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    void open(const QString& archive)
    {
        window = shell->open(archive);
        ASSERT_NE(window, nullptr);
        ASSERT_NE(window->toolbar(), nullptr);
    }
    // The top folder holds three entries, a.txt, b.txt and docs, enough for the tests that select
    // two.
    QString sample()
    {
        return makeZip(temp, "t.zip", {"a.txt", "b.txt", "docs/c.txt"}, contentOf);
    }
};

}  // namespace

// Walks one window through a chain of states. Each case starts from what the previous one left, so
// the order of the table matters: "processing ended" expects the commands for two entries because
// the column view still has two selected.
TEST_F(ToolbarFixture, EveryStateOfAnOrdinaryArchiveOffersItsCommands)
{
    ASSERT_NO_FATAL_FAILURE(open(sample()));
    struct Case {
        const char* state;
        std::function<void()> enter;
        Commands expected;
    };
    // The three sets differ by selection: ExtractAll and Add need none, Extract and Delete need at
    // least one entry, and Rename needs exactly one.
    const Commands none{"ExtractAll", "Add"};
    const Commands one{"Extract", "ExtractAll", "Add", "Delete", "Rename"};
    const Commands two{"Extract", "ExtractAll", "Add", "Delete"};
    const Case cases[] = {
        {"fresh window", [] {}, none},
        {"icons, 0 selected", [&] { switchView(window, HCIconsViewType); selectFirst(window, 0); }, none},
        {"icons, 1 selected", [&] { selectFirst(window, 1); }, one},
        {"icons, 2 selected", [&] { selectFirst(window, 2); }, two},
        {"list, 0 selected", [&] { switchView(window, HCListViewType); selectFirst(window, 0); }, none},
        {"list, 1 selected", [&] { selectFirst(window, 1); }, one},
        {"list, 2 selected", [&] { selectFirst(window, 2); }, two},
        {"columns, 0 selected", [&] { switchView(window, HCColumnsViewType); selectFirst(window, 0); }, none},
        {"columns, 1 selected", [&] { selectFirst(window, 1); }, one},
        {"columns, 2 selected", [&] { selectFirst(window, 2); }, two},
        {"processing", [&] { window->treeModel()->setProcessingDocument(true); }, {}},
        {"processing ended", [&] { window->treeModel()->setProcessingDocument(false); }, two},
        {"searching, 0 selected", [&] { search(window, "txt"); selectFirst(window, 0); }, {"ExtractAll"}},
        {"searching, 1 selected", [&] { selectFirst(window, 1); }, {"Extract", "ExtractAll", "Delete", "Rename"}},
        {"searching, 2 selected", [&] { selectFirst(window, 2); }, {"Extract", "ExtractAll", "Delete"}},
        {"search ended", [&] { window->searchTextField()->clear(); window->cancelSearch(); selectFirst(window, 0); }, none},
        {"into a folder", [&] { window->setCurrentDirectory(window->treeModel()->nodeForFullName("/docs")); },
         {"Back", "ExtractAll", "Add"}},
        {"after Back", [&] { Command back(HCBackTag); window->browseAction(&back); }, {"Forward", "ExtractAll", "Add"}},
        {"after Forward",
         [&] {
             // Forward enters /docs again. Clearing the selection afterwards keeps Extract, Delete
             // and Rename out of the expected set.
             Command forward(HCForwardTag);
             window->browseAction(&forward);
             selectFirst(window, 0);
         },
         {"Back", "ExtractAll", "Add"}},
    };
    for (const Case& c : cases) {
        // Puts the state's name into each failure below, including those raised inside
        // offeredCommands.
        SCOPED_TRACE(c.state);
        c.enter();
        EXPECT_EQ(offeredCommands(window), c.expected);
    }
}

// Opens a different archive per case and compares the commands first with no selection, then with
// one entry selected.
TEST_F(ToolbarFixture, ArchivesThatCannotDoEverythingOfferLess)
{
    struct Case {
        const char* archive;
        // Run when its case is reached, not when the table is built. The last case depends on
        // this, because its function changes the controller's document type.
        std::function<QString()> make;
        Commands withoutSelection;
        Commands withOne;
    };
    const Case cases[] = {
        {"empty archive",
         [&] {
             const QString path = qpath(temp.path()) + "/empty.zip";
             QFile file(path);
             EXPECT_TRUE(file.open(QIODevice::WriteOnly));
             // A ZIP file with no entries is just its end-of-central-directory record: a 4-byte
             // signature and 18 zero bytes, 22 in all. The file is closed when the function
             // returns, so the bytes are on disk before the window opens it.
             file.write(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
             return path;
         },
         {"Add"},
         {"Add"}},
        {"split archive (appendable, not renamable)",
         [&] {
             // The source folder is separate from the archive's place, so zip does not pack its
             // own output.
             const QString source = qpath(temp.path()) + "/big";
             QDir().mkpath(source);
             writeFile((source + "/noise.bin").toStdString(), sampleBytes(200000, 7, false));
             writeFile((source + "/small.txt").toStdString(), "small");
             const QString path = qpath(temp.path()) + "/split.zip";
             // Stored without compression, 200000 bytes exceed three parts of 65536 (196608), so
             // the archive is sure to be split into several files.
             const CommandResult made = runCommand({"zip", "-q", "-0", "-s", "64k", "-r", path.toStdString(), "."},
                                                   source.toStdString());
             EXPECT_EQ(made.status, 0) << made.output;
             return path;
         },
         {"ExtractAll", "Add"},
         {"Extract", "ExtractAll", "Add", "Delete"}},
        {"a document whose model refuses adding",
         [&] {
             // Registers the ZIP type again with the refusing document. The registration stays on
             // the shared controller, so this case has to be the last.
             shell->controller.registerDocumentType(
                 {HCZipArchiveType, {"zip"}, {}, [] { return new RefusingDocument; }});
             return sample();
         },
         {"ExtractAll"},
         {"Extract", "ExtractAll", "Delete", "Rename"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        ASSERT_NO_FATAL_FAILURE(open(c.make()));
        switchView(window, HCListViewType);
        EXPECT_EQ(offeredCommands(window), c.withoutSelection);
        // The empty archive has no child to select, and selectFirst would ask the root for one.
        if (window->treeModel()->root()->numberOfChildren() > 0) {
            selectFirst(window, 1);
            EXPECT_EQ(offeredCommands(window), c.withOne);
        }
        window->close();
    }
}

// In text-only mode an item is shown through its menu form, which exists while the command is
// enabled. The test follows Extract from disabled to enabled, then reads the View menu and
// triggers Search.
TEST_F(ToolbarFixture, TextOnlyDisplayShowsTheMenuItemsOfEnabledCommandsAndSearchBringsIconsBack)
{
    ASSERT_NO_FATAL_FAILURE(open(sample()));
    window->window()->show();
    VAToolbar* toolbar = window->toolbar();
    toolbar->setDisplayMode(VAToolbar::DisplayModeLabelOnly);
    VAToolbarItem* extract = itemNamed(window, HCMainToolbarExtractItemIdentifier);
    // The widget the toolbar itself made for the item; hiding it is what removes a disabled
    // command's text.
    QWidget* shown = toolbar->widgetForAction(extract);
    ASSERT_NE(shown, nullptr);

    switchView(window, HCListViewType);
    selectFirst(window, 0);
    window->validateToolbarItems();
    EXPECT_EQ(extract->menuFormRepresentation(), nullptr);
    EXPECT_TRUE(shown->isHidden()) << "a disabled command has no text item";
    selectFirst(window, 1);
    // A changed selection reaches the item's menu form through validation, so this is repeated
    // after each selectFirst.
    window->validateToolbarItems();
    ASSERT_NE(extract->menuFormRepresentation(), nullptr);
    EXPECT_EQ(extract->menuFormRepresentation()->text(), "Extract");
    // The text item carries the menu command's tag, so it is the same command to code that goes by
    // tag.
    EXPECT_EQ(menuTag(extract->menuFormRepresentation()), HCExtractTag);
    // isHidden tells whether this widget itself was hidden, whatever the state of its parents, so
    // it suits a check on one item.
    EXPECT_FALSE(shown->isHidden());
    QToolButton* text = nullptr;
    // findChildren also goes into nested widgets, so a hidden button with the same text has to be
    // passed over.
    for (QToolButton* button : shown->findChildren<QToolButton*>())
        if (button->text() == "Extract" && !button->isHidden())
            text = button;
    EXPECT_NE(text, nullptr);

    // The View item's text form is a menu whose current view is ticked.
    QAction* view = itemNamed(window, HCMainToolbarViewItemIdentifier)->menuFormRepresentation();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->menu(), nullptr);
    // The ticks are read after this signal, sent by hand so that no menu has to pop up. The star
    // added below marks a ticked entry; the list view chosen earlier gives "as List*".
    emit view->menu()->aboutToShow();
    QStringList titles;
    for (QAction* item : view->menu()->actions())
        titles << item->text() + (item->isChecked() ? "*" : "");
    EXPECT_EQ(titles, QStringList({"as Icons", "as List*", "as Columns"}));

    VAToolbarItem* searchItem = itemNamed(window, HCMainToolbarSearchItemIdentifier);
    ASSERT_NE(searchItem->menuFormRepresentation(), nullptr);
    EXPECT_EQ(searchItem->menuFormRepresentation()->text(), "Search");
    // The search field is a control and cannot be used as text, so choosing Search is expected to
    // return the toolbar to icons with the field showing.
    searchItem->menuFormRepresentation()->trigger();
    EXPECT_EQ(toolbar->displayMode(), VAToolbar::DisplayModeIconOnly);
    EXPECT_FALSE(window->searchTextField()->isHidden());
}

TEST_F(ToolbarFixture, ItemsCarryTheirTextsAndTheControlsOutliveThem)
{
    ASSERT_NO_FATAL_FAILURE(open(sample()));
    VAToolbar* toolbar = window->toolbar();
    // Spelled out instead of using the constants, because these strings are what a stored toolbar
    // configuration contains. A changed spelling, even the lower-case m in the View item's, would
    // no longer match saved arrangements.
    EXPECT_EQ(toolbar->itemIdentifiers(),
              QStringList({"HCMainToolbarBrowseItem", "HCmainToolbarViewItem", "HCMainToolbarExtractItem",
                           "HCMainToolbarExtractAllItem", "HCMainToolbarAddNewItem", "HCMainToolbarDeleteItem",
                           VAToolbarFlexibleSpaceItemIdentifier, "HCMainToolbarSearchItem"}));
    EXPECT_EQ(toolbar->displayMode(), VAToolbar::DisplayModeIconOnly);
    VAToolbarItem* del = itemNamed(window, HCMainToolbarDeleteItemIdentifier);
    EXPECT_EQ(del->label(), "Delete");
    EXPECT_EQ(del->paletteLabel(), "Delete files");
    EXPECT_EQ(del->toolTip(), "Delete selected files from archive permanently.");

    // Taking the search item out and back keeps the one field and its text.
    QPointer<QLineEdit> field = window->searchTextField();
    field->setText("kept");
    toolbar->removeItemAtIndex(int(toolbar->itemIdentifiers().indexOf(HCMainToolbarSearchItemIdentifier)));
    // The QPointer turns null if the field is deleted with its item, so this check is valid even
    // then.
    ASSERT_FALSE(field.isNull());
    EXPECT_EQ(toolbar->insertItemWithItemIdentifier(HCMainToolbarSearchItemIdentifier)->view(), field.data());
    // The item's view is one widget and cannot sit in two places, so a second insertion yields no
    // item.
    EXPECT_EQ(toolbar->insertItemWithItemIdentifier(HCMainToolbarSearchItemIdentifier), nullptr) << "once only";
    EXPECT_EQ(field->text(), "kept");

    // The segmented controls keep the regular size and never take focus.
    HCSegmentedControl* browse = window->toolbarControls()->browseControl;
    // Taken before the size mode changes, so the later comparison does not depend on the style's
    // own icon size.
    const QSize regular = browse->segmentButton(0)->iconSize();
    toolbar->setSizeMode(VAToolbar::SizeModeSmall);
    EXPECT_EQ(browse->cell()->controlSize(), HCSegmentedCell::RegularControlSize);
    EXPECT_EQ(browse->segmentButton(0)->iconSize(), regular);
    EXPECT_EQ(browse->size(), QSize(56, 25));
    EXPECT_EQ(browse->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(browse->segmentButton(1)->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(browse->canBecomeKeyView());
}

// The darkest and the lightest grey of an image's opaque pixels.
std::pair<int, int> inkGreys(const QImage& image)
{
    // The limits start reversed so that the first opaque pixel sets both. An image without one
    // gives {255, 0}.
    int darkest = 255;
    int lightest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255) {
                // Partly transparent edge pixels were left out above, so a shape drawn in one
                // colour gives nearly equal limits: for grey 235 both are 235.
                darkest = std::min(darkest, qGray(image.pixel(x, y)));
                lightest = std::max(lightest, qGray(image.pixel(x, y)));
            }
    return {darkest, lightest};
}

// Checks the colour of the drawn pixels, not just the template flag: text grey 235 must give 225
// to 245, and the disabled grey 130 must give 120 to 140.
TEST_F(ToolbarFixture, TheArrowsAndViewModesAreDrawnInTheToolbarsTextColourAndFollowADarkPalette)
{
    ASSERT_NO_FATAL_FAILURE(open(sample()));
    HCMainToolbarControls* c = window->toolbarControls();
    const QList<std::pair<HCSegmentedControl*, int>> shapes{
        {c->browseControl, 0}, {c->browseControl, 1}, {c->viewControl, 0}, {c->viewControl, 1}, {c->viewControl, 2}};
    QPalette dark = window->window()->palette();
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::Button, QColor(50, 50, 50));
    dark.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    // Must follow the line above: setColor without a group sets the colour for every group, and
    // would overwrite this disabled one.
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(130, 130, 130));
    window->window()->setPalette(dark);
    for (const auto& [control, segment] : shapes) {
        SCOPED_TRACE(segment);
        EXPECT_TRUE(control->isTemplateImage(segment));
        // Fetched after the palette change, so it shows whether the button's icon followed it.
        const QIcon icon = control->segmentButton(segment)->icon();
        for (const int side : {16, 32}) {
            const auto [darkest, lightest] = inkGreys(icon.pixmap(QSize(side, side)).toImage());
            EXPECT_GE(darkest, 225) << "light on the dark toolbar at " << side;
            EXPECT_LE(lightest, 245);
        }
        const auto [darkest, lightest] = inkGreys(icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage());
        EXPECT_NEAR(darkest, 130, 10);
        EXPECT_NEAR(lightest, 130, 10);
    }
    // The images with colours of their own keep them.
    EXPECT_FALSE(c->extractControl->isTemplateImage(0));
    EXPECT_FALSE(c->deleteControl->isTemplateImage(0));
}

// Search results are a view without a segment of their own, so the control goes on showing the
// view chosen before: segment 0 for icons, while viewType() already reports the search view.
TEST_F(ToolbarFixture, WithSearchResultsTheViewControlKeepsItsSegment)
{
    ASSERT_NO_FATAL_FAILURE(open(sample()));
    switchView(window, HCIconsViewType);
    HCSegmentedControl* view = window->toolbarControls()->viewControl;
    window->validateToolbarItems();
    EXPECT_EQ(view->selectedSegment(), 0);
    search(window, "txt");
    EXPECT_EQ(window->viewType(), HCSearchViewType);
    // Text in the field brings its clear button.
    EXPECT_TRUE(window->searchTextField()->isClearButtonEnabled());
    // Validation is where the control could lose its segment, so it is run again with the results
    // showing.
    window->validateToolbarItems();
    EXPECT_EQ(view->selectedSegment(), 0);
    // Clicking a segment leaves the results for that view.
    view->performClick(2);
    EXPECT_EQ(window->viewType(), HCColumnsViewType);
    EXPECT_FALSE(window->isSearching());
}

// Changes the toolbar, closes the window, and checks both the stored form and the toolbar of a new
// window. A damaged configuration is then stored and opened the same way.
TEST_F(ToolbarFixture, CustomisationSurvivesARestartAndBadConfigurationsShowEachControlOnce)
{
    const QString archive = sample();
    ASSERT_NO_FATAL_FAILURE(open(archive));
    VAToolbar* toolbar = window->toolbar();
    // Removing Delete leaves seven items, and the folder item makes eight again, so the stored
    // list differs from the default in content as well as order.
    toolbar->removeItemAtIndex(int(toolbar->itemIdentifiers().indexOf(HCMainToolbarDeleteItemIdentifier)));
    toolbar->insertItemWithItemIdentifier(HCMainToolbarAddFolderItemIdentifier, 0);
    toolbar->moveItem(1, 3);
    toolbar->setDisplayMode(VAToolbar::DisplayModeIconAndLabel);
    toolbar->setSizeMode(VAToolbar::SizeModeSmall);
    // Read before closing, and used as the expected value twice. The test thus compares against
    // the toolbar's own report instead of fixing where moveItem puts the item.
    const QStringList customised = toolbar->itemIdentifiers();
    window->close();
    // What another start of the program reads.
    UserDefaults stored(UserDefaults::standardUserDefaults().filePath());
    // Read through a second UserDefaults object on the same file, so the values come from what was
    // stored, not from the shared object's memory.
    const QVariantMap configuration = stored.dictionaryForKey("NSToolbar Configuration HCMainToolbar");
    EXPECT_EQ(configuration.value("TB Item Identifiers").toStringList(), customised);
    // The modes are stored as numbers, here 1 for icon and label and 2 for small. Renumbering them
    // would change the meaning of saved configurations.
    EXPECT_EQ(configuration.value("TB Display Mode").toInt(), 1);
    EXPECT_EQ(configuration.value("TB Size Mode").toInt(), 2);

    ASSERT_NO_FATAL_FAILURE(open(archive));
    EXPECT_EQ(window->toolbar()->itemIdentifiers(), customised);
    EXPECT_EQ(window->toolbar()->displayMode(), VAToolbar::DisplayModeIconAndLabel);
    EXPECT_EQ(window->toolbar()->sizeMode(), VAToolbar::SizeModeSmall);
    window->close();

    // Stored by hand: repeated, unknown and older standard identifiers.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Seven stored identifiers must come out as four: the unknown one and the repeated View and
    // Search go, while both flexible spaces stay, since a space may repeat, and take the toolbar's
    // present identifier.
    defaults.setObject(QVariantMap{{"TB Item Identifiers",
                                    QStringList{"HCmainToolbarViewItem", "Nonsense", "HCmainToolbarViewItem",
                                                "NSToolbarFlexibleSpaceItem", "NSToolbarFlexibleSpaceItem",
                                                "HCMainToolbarSearchItem", "HCMainToolbarSearchItem"}},
                                   {"TB Display Mode", 99}},
                       "NSToolbar Configuration HCMainToolbar");
    defaults.synchronize();
    ASSERT_NO_FATAL_FAILURE(open(archive));
    EXPECT_EQ(window->toolbar()->itemIdentifiers(),
              QStringList({"HCmainToolbarViewItem", VAToolbarFlexibleSpaceItemIdentifier,
                           VAToolbarFlexibleSpaceItemIdentifier, "HCMainToolbarSearchItem"}));
    // The field's parent must be the widget of the item now in the toolbar, which shows that the
    // repeated identifier did not leave the field in a discarded item.
    EXPECT_EQ(window->toolbar()->widgetForAction(itemNamed(window, HCMainToolbarSearchItemIdentifier)),
              window->searchTextField()->parentWidget());
    EXPECT_EQ(window->window()->findChildren<QLineEdit*>("searchTextField").size(), 1);
}

// Password use is switched on with an empty password. Adding a file must then bring up the
// settings sheet and leave the archive unchanged until it is answered.
TEST_F(ToolbarFixture, AnAddWhoseSettingsEncryptWithoutAPasswordAsksFirst)
{
    ASSERT_NO_FATAL_FAILURE(open(sample()));
    HCPrefsModel* prefs = shell->controller.preferences();
    prefs->setZipArchivingAsk(30000);
    prefs->setZipUsesPassword(true);
    prefs->setZipPassword(QByteArray());  // as stored while the two fields differed
    const QString file = qpath(temp.path()) + "/added.txt";
    writeFile(file.toStdString(), "added\n");
    window->addChildren({file}, window->treeModel()->root(), false);
    // Checked right after the call, before the event loop runs, so an add started at once would
    // still be counted.
    EXPECT_EQ(window->workerThreads().runningCount(), 0) << "nothing is added in clear";
    ASSERT_NE(window->paramsSheet(), nullptr);
    // The sheet may need the event loop to appear, so its visibility is waited for, unlike its
    // existence.
    EXPECT_TRUE(waitFor([&] { return window->paramsSheet()->isVisible(); }, halcyon::test::kHangMs));
    // Looked up once the sheet is showing, so the time spent waiting has not let the file in
    // either.
    EXPECT_EQ(window->treeModel()->nodeForFullName("/added.txt"), nullptr);
}
