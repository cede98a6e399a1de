/*
 * Exercises the toolbar, its items and its Customize dialog through delegates that record calls or
 * supply items. The dialog is worked by clicking its buttons and by sending drag events straight
 * to the widgets, and after each step the toolbar's identifiers are compared with the expected
 * order. Items do not own their views, so the tests that create views also delete them.
 */
#include "TestSupport.h"
#include "VAControlTarget.h"
#include "VAToolbar.h"
#include "VAToolbarCustomizeDialog.h"
#include "VAToolbarItem.h"

#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QMainWindow>
#include <QMimeData>
#include <QDropEvent>
#include <QApplication>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Stores the toolbar's visibility at the moment of each call, which shows whether the call came
// before or after the change. The toolbar pointer must be set before any notification arrives,
// since both methods dereference it.
struct VisibilityDelegate : VAToolbarDelegate {
    QStringList heard;
    QList<bool> visibleWhenHeard;
    VAToolbar* toolbar = nullptr;
    void toolbarWillChangeVisibleStatus(const Notification& note) override
    {
        heard.append(note.name);
        visibleWhenHeard.append(toolbar->isVisible());
    }
    void toolbarDidChangeVisibleStatus(const Notification& note) override
    {
        heard.append(note.name);
        visibleWhenHeard.append(toolbar->isVisible());
    }
};

// Leaves the will-change method to the base class, so a delegate that implements just one of the
// two can be tested.
struct DidOnly : VAToolbarDelegate {
    int did = 0;
    void toolbarDidChangeVisibleStatus(const Notification&) override { ++did; }
};

// Plays two parts in the tests: the target of a control, asked about the view, and the target of
// the item itself, asked about the item. Separate lists show which of the two was asked.
class Target : public QObject, public VAToolbarItemValidation {
public:
    QList<VAToolbarItem*> viewValidations;
    QList<VAToolbarItem*> itemValidations;
    std::optional<bool> answer;
    void validateViewInToolbarItem(VAToolbarItem* item) override { viewValidations.append(item); }
    std::optional<bool> validateToolbarItem(VAToolbarItem* item) override
    {
        itemValidations.append(item);
        return answer;
    }
};

class Items : public VAToolbarDelegate {
public:
    QStringList added;
    QStringList toolbarDefaultItemIdentifiers(VAToolbar*) override
    {
        // "Unknown" is listed on purpose: the factory below returns null for it, and the toolbar
        // is expected to leave it out and carry on with "Two".
        return {"One", VAToolbarFlexibleSpaceItemIdentifier, "Unknown", "Two"};
    }
    VAToolbarItem* toolbarItemForItemIdentifier(VAToolbar*, const QString& identifier, bool) override
    {
        if (identifier == "Unknown")
            return nullptr;
        auto* item = new VAToolbarItem(identifier);
        item->setLabel(identifier);
        return item;
    }
    void toolbarWillAddItem(VAToolbar*, VAToolbarItem* item) override { added.append(item->itemIdentifier()); }
};

}  // namespace

TEST(VAToolbar, TellsItsDelegateBeforeAndAfterEveryVisibilityChange)
{
    QMainWindow window;
    auto* toolbar = new VAToolbar("Main", &window);
    window.addToolBar(toolbar);
    // A widget counts as visible only while its window is shown, so without this the first
    // recorded value would be false.
    window.show();
    VisibilityDelegate delegate;
    delegate.toolbar = toolbar;
    toolbar->setDelegate(&delegate);

    toolbar->setVisible(false);
    toolbar->setVisible(false);  // unchanged, still told
    toolbar->setVisible(true);
    const QStringList will_did{"VAToolbarWillChangeVisibleStatus", "VAToolbarDidChangeVisibleStatus"};
    EXPECT_EQ(delegate.heard, will_did + will_did + will_did);
    // Read in pairs of before and after: hiding gives true, false; hiding again gives false,
    // false; showing gives false, true.
    EXPECT_EQ(delegate.visibleWhenHeard, (QList<bool>{true, false, false, false, false, true}));

    // A delegate with only the after-method hears only that; notifications
    // of another toolbar reach nobody here.
    DidOnly didOnly;
    toolbar->setDelegate(&didOnly);
    VAToolbar other("Other");
    other.setVisible(false);
    // hide() calls setVisible(false), so it notifies like the calls above. The count of 1 comes
    // from here alone, and the first delegate stays at 6 because it has been replaced.
    toolbar->hide();
    EXPECT_EQ(didOnly.did, 1);
    EXPECT_EQ(delegate.heard.size(), 6);
}

TEST(VAToolbar, BuildsItsItemsThroughTheDelegate)
{
    VAToolbar toolbar("Main");
    Items delegate;
    toolbar.setDelegate(&delegate);
    QStringList identifiers;
    for (VAToolbarItem* item : toolbar.items())
        identifiers.append(item->itemIdentifier());
    EXPECT_EQ(identifiers, (QStringList{"One", VAToolbarFlexibleSpaceItemIdentifier, "Two"}));
    EXPECT_EQ(delegate.added, identifiers);
    // Index 1 places the separator between "One" and the flexible space.
    toolbar.insertItemWithItemIdentifier(VAToolbarSeparatorItemIdentifier, 1);
    EXPECT_TRUE(toolbar.items().at(1)->isSeparator());

    toolbar.setDisplayMode(VAToolbar::DisplayModeIconOnly);
    EXPECT_EQ(toolbar.toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_TRUE(toolbar.showsBaselineSeparator());
    toolbar.setShowsBaselineSeparator(false);
    EXPECT_FALSE(toolbar.showsBaselineSeparator());
}

TEST(VAToolbarItem, ValidatesThroughTheTargetOfItsControl)
{
    Target target;
    Target itemTarget;
    QObject plain;

    // The two counts belong to different objects: viewValidations to the control's target and
    // itemValidations to the item's own target.
    struct Case {
        const char* what;
        QWidget* view;
        QObject* controlTarget;
        bool setControlTarget;
        int viewValidations;
        int itemValidations;
    };
    // A control is validated through its own target, or not at all if that target is absent or
    // cannot validate. The item's own target is asked when the view is no control or there is no
    // view. A plain QWidget counts as a control once it has been given a target.
    const Case cases[] = {
        {"control targeting a validator", new QToolButton, &target, true, 1, 0},
        {"control without target", new QToolButton, nullptr, false, 0, 0},
        {"control whose target cannot validate", new QToolButton, &plain, true, 0, 0},
        {"any widget given a target", new QWidget, &target, true, 1, 0},
        {"a view that is no control", new QLabel("text"), nullptr, false, 0, 1},
        {"no view", nullptr, nullptr, false, 0, 1},
    };
    for (const Case& c : cases) {
        // Both targets are shared by all cases, so their lists are emptied to make each count
        // stand for one case.
        target.viewValidations.clear();
        itemTarget.itemValidations.clear();
        VAToolbarItem item("Item");
        item.setTarget(&itemTarget);
        // Answering false makes a call to the item's own target show up a second time, as a
        // disabled item.
        itemTarget.answer = false;
        if (c.view) {
            if (c.setControlTarget)
                VASetControlTarget(c.view, c.controlTarget);
            item.setView(c.view);
        }
        item.validate();
        EXPECT_EQ(target.viewValidations.size(), c.viewValidations) << c.what;
        EXPECT_EQ(itemTarget.itemValidations.size(), c.itemValidations) << c.what;
        EXPECT_EQ(item.isEnabled(), c.itemValidations == 0) << c.what << ": only the item's own validation disables it";
        delete c.view;  // items never own their views
    }
}

namespace {
// Gives each item a view of its own and collects the views, as a new one is made on every call.
// Whoever uses this delegate has to delete them at the end. "Three" is allowed but not among the
// defaults, which leaves something to add.
class Palette : public VAToolbarDelegate {
public:
    QList<QWidget*> views;
    QStringList toolbarDefaultItemIdentifiers(VAToolbar*) override { return {"One", "Two"}; }
    QStringList toolbarAllowedItemIdentifiers(VAToolbar*) override
    {
        return {"One", "Two", "Three", VAToolbarSeparatorItemIdentifier, VAToolbarFlexibleSpaceItemIdentifier};
    }
    VAToolbarItem* toolbarItemForItemIdentifier(VAToolbar*, const QString& identifier, bool) override
    {
        auto* item = new VAToolbarItem(identifier);
        item->setLabel(identifier);
        // Differs from the label so that a test can tell which of the two the dialog shows.
        item->setPaletteLabel("Palette " + identifier);
        auto* view = new QToolButton;
        views << view;
        item->setView(view);
        return item;
    }
};

// Returns the first match, which matters for separators since they can occur more than once, and
// -1 when there is none. In setCurrentRow() that -1 would clear the selection.
int rowOf(QListWidget* list, const QString& identifier)
{
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->data(Qt::UserRole).toString() == identifier)
            return row;
    return -1;
}
}  // namespace

TEST(VAToolbarCustomizeDialog, AddsRemovesMovesAndRestoresTheDefaultsWithEachItemOnce)
{
    QMainWindow window;
    auto* toolbar = new VAToolbar("Palette", &window);
    window.addToolBar(toolbar);
    Palette delegate;
    toolbar->setDelegate(&delegate);
    toolbar->setAllowsUserCustomization(true);
    toolbar->runCustomizationPalette();
    auto* dialog = qobject_cast<VAToolbarCustomizeDialog*>(toolbar->customizationPalette());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->allowedList()->item(0)->text(), "Palette One");

    // An item already in the toolbar cannot be added again; separators can.
    dialog->allowedList()->setCurrentRow(rowOf(dialog->allowedList(), "Two"));
    EXPECT_FALSE(dialog->addButton()->isEnabled());
    // With no current row in the toolbar's list, the additions are expected at the end, after
    // "Two".
    dialog->toolbarList()->setCurrentRow(-1);
    dialog->allowedList()->setCurrentRow(rowOf(dialog->allowedList(), "Three"));
    ASSERT_TRUE(dialog->addButton()->isEnabled());
    dialog->addButton()->click();
    dialog->allowedList()->setCurrentRow(rowOf(dialog->allowedList(), VAToolbarSeparatorItemIdentifier));
    dialog->addButton()->click();
    // The second click works without selecting the separator again, so the button has to stay
    // enabled after the first.
    dialog->addButton()->click();
    EXPECT_EQ(toolbar->itemIdentifiers(), (QStringList{"One", "Two", "Three", VAToolbarSeparatorItemIdentifier,
                                                       VAToolbarSeparatorItemIdentifier}));

    // Removing an item leaves its view alive; moving keeps the others' order.
    QPointer<QWidget> twoView = toolbar->items().at(1)->view();
    dialog->toolbarList()->setCurrentRow(1);
    dialog->removeButton()->click();
    // A QPointer turns null when its object is deleted, so this proves that the view outlived its
    // item.
    EXPECT_FALSE(twoView.isNull());
    // Row 1 is now "Three", which moves up past "One" to row 0. The selection has to follow the
    // moved item, because the three clicks on the down button carry it on from row 0 to row 3
    // without selecting it again.
    dialog->toolbarList()->setCurrentRow(1);
    dialog->upButton()->click();
    EXPECT_EQ(toolbar->itemIdentifiers(), (QStringList{"Three", "One", VAToolbarSeparatorItemIdentifier,
                                                       VAToolbarSeparatorItemIdentifier}));
    dialog->downButton()->click();
    dialog->downButton()->click();
    dialog->downButton()->click();
    EXPECT_EQ(toolbar->itemIdentifiers(), (QStringList{"One", VAToolbarSeparatorItemIdentifier,
                                                       VAToolbarSeparatorItemIdentifier, "Three"}));
    // "Three" is in the last row, so there is nowhere further down to go.
    EXPECT_FALSE(dialog->downButton()->isEnabled());

    dialog->displayModeBox()->setCurrentIndex(dialog->displayModeBox()->findData(VAToolbar::DisplayModeLabelOnly));
    // Qt emits activated() only when a user picks an entry, not for setCurrentIndex(), so the test
    // emits it by hand.
    emit dialog->displayModeBox()->activated(dialog->displayModeBox()->currentIndex());
    EXPECT_EQ(toolbar->displayMode(), VAToolbar::DisplayModeLabelOnly);
    dialog->smallSizeBox()->setChecked(true);
    EXPECT_EQ(toolbar->sizeMode(), VAToolbar::SizeModeSmall);

    dialog->defaultsButton()->click();
    EXPECT_EQ(toolbar->itemIdentifiers(), (QStringList{"One", "Two"}));
    EXPECT_EQ(dialog->toolbarList()->count(), 2);
    qDeleteAll(delegate.views);
}

TEST(VAToolbar, ContextMenuOffersTheModesAndCustomizingOnlyWhenAllowed)
{
    VAToolbar toolbar("Menu");
    // The caller owns the menu, as no parent is given.
    std::unique_ptr<QMenu> menu(toolbar.makeContextMenu(nullptr));
    // As the menu shows them: "&" marks a shortcut letter unless doubled.
    QStringList titles;
    // The asterisk marks checked entries, so one list verifies the titles and the current mode
    // together. iconText() drops shortcut markers and turns a doubled ampersand into a single one.
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            titles << action->iconText() + (action->isChecked() ? "*" : "");
    EXPECT_EQ(titles, (QStringList{"Icon & Text*", "Icon Only", "Text Only", "Use Small Size"}));
    // A single ampersand in "Icon & Text" would turn the character after it into a shortcut; an
    // empty mnemonic shows that it was doubled.
    EXPECT_TRUE(QKeySequence::mnemonic(menu->actions().first()->text()).isEmpty());
    // Counts in the menu's full action list, separators included; the three display modes come
    // first, so 2 is "Text Only".
    menu->actions().at(2)->trigger();
    EXPECT_EQ(toolbar.displayMode(), VAToolbar::DisplayModeLabelOnly);
    toolbar.setAllowsUserCustomization(true);
    menu.reset(toolbar.makeContextMenu(nullptr));
    EXPECT_EQ(menu->actions().last()->text(), "Customize Toolbar…");
}

namespace {
// A drag that enters the widget, moves to the point and is dropped there;
// true when the drop was taken.
bool dropAt(QWidget* target, const QMimeData* data, const QPoint& at)
{
    // sendEvent() delivers at once, so the events can live on the stack. The data stays with the
    // caller and must last until this function returns.
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &move);
    // A refused move ends the drag here, without sending a drop. Such events start out ignored, so
    // being accepted means that the receiver agreed.
    if (!move.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// What the list's row carries when it is dragged.
std::unique_ptr<QMimeData> dragged(QListWidget* list, const QString& identifier)
{
    // The identifier must be in the list: otherwise rowOf() gives -1 and the index is invalid.
    const QModelIndex index = list->model()->index(rowOf(list, identifier), 0);
    return std::unique_ptr<QMimeData>(list->model()->mimeData({index}));
}

// Just inside the upper half of the row: a drop there goes before it.
QPoint aboveRow(QListWidget* list, int row)
{
    // The rect is in viewport coordinates, so the point suits events sent to the list's viewport
    // and not to the list itself. In a row 20 high it lies 5 below the top, well clear of the
    // middle.
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    return QPoint(rect.center().x(), rect.top() + rect.height() / 4);
}
}  // namespace

namespace {
// A window whose toolbar shows its Customize dialog.
struct Customizing {
    QMainWindow window;
    // Owned by the window, which deletes it as its child.
    VAToolbar* toolbar = new VAToolbar("Dragging", &window);
    Palette delegate;
    VAToolbarCustomizeDialog* dialog = nullptr;
    Customizing()
    {
        window.addToolBar(toolbar);
        toolbar->setDelegate(&delegate);
        toolbar->setAllowsUserCustomization(true);
        // Shown so that the toolbar gets a real layout; a test takes a drop position from the
        // geometry of one of its widgets.
        window.show();
        toolbar->runCustomizationPalette();
        // Stays null if the palette is of another type, so tests check it before use.
        dialog = qobject_cast<VAToolbarCustomizeDialog*>(toolbar->customizationPalette());
    }
    // Runs before the members are destroyed, while the delegate's list still exists.
    ~Customizing() { qDeleteAll(delegate.views); }
};
}  // namespace

TEST(VAToolbarCustomizeDialog, ItemsAreDraggedIntoPlaceWithinAndOffTheToolbar)
{
    Customizing c;
    VAToolbar* toolbar = c.toolbar;
    VAToolbarCustomizeDialog* dialog = c.dialog;
    ASSERT_NE(dialog, nullptr);
    QListWidget* available = dialog->allowedList();
    QListWidget* onToolbar = dialog->toolbarList();

    // From the available items to between "One" and "Two".
    EXPECT_TRUE(dropAt(onToolbar->viewport(), dragged(available, "Three").get(), aboveRow(onToolbar, 1)));
    EXPECT_EQ(toolbar->itemIdentifiers(), (QStringList{"One", "Three", "Two"}));
    // The dropped item becomes the current one, at the row where it landed.
    EXPECT_EQ(onToolbar->currentRow(), 1);
    // An item the toolbar holds already stays where it is.
    EXPECT_FALSE(dropAt(onToolbar->viewport(), dragged(available, "Two").get(), aboveRow(onToolbar, 0)));
    EXPECT_EQ(toolbar->itemIdentifiers(), (QStringList{"One", "Three", "Two"}));
    // Within the toolbar's items: "Two" to the front, then "One" to the end.
    EXPECT_TRUE(dropAt(onToolbar->viewport(), dragged(onToolbar, "Two").get(), aboveRow(onToolbar, 0)));
    EXPECT_EQ(toolbar->itemIdentifiers(), (QStringList{"Two", "One", "Three"}));
    // Two pixels above the viewport's bottom edge, below the last of the three rows, which means
    // the end of the list.
    const QPoint belowAll(onToolbar->viewport()->width() / 2, onToolbar->viewport()->height() - 2);
    EXPECT_TRUE(dropAt(onToolbar->viewport(), dragged(onToolbar, "One").get(), belowAll));
    EXPECT_EQ(toolbar->itemIdentifiers(), (QStringList{"Two", "Three", "One"}));
    // Off the toolbar, onto the available items: removed.
    EXPECT_TRUE(dropAt(available->viewport(), dragged(onToolbar, "Three").get(), aboveRow(available, 0)));
    EXPECT_EQ(toolbar->itemIdentifiers(), (QStringList{"Two", "One"}));
    EXPECT_EQ(onToolbar->count(), 2);

    // Onto the toolbar itself, before its first item.
    const QWidget* first = toolbar->widgetForAction(toolbar->items().first());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(dropAt(toolbar, dragged(available, "Three").get(), first->geometry().topLeft() + QPoint(1, 1)));
    EXPECT_EQ(toolbar->itemIdentifiers(), (QStringList{"Three", "Two", "One"}));
    EXPECT_EQ(onToolbar->item(0)->data(Qt::UserRole).toString(), "Three") << "the dialog follows";

    // Once the dialog is closed the toolbar takes no more items.
    dialog->accept();
    // A separator may be added any number of times, so this refusal comes from the closed dialog
    // and not from a duplicate. The lists are still read here, so closing must not delete the
    // dialog at once.
    EXPECT_FALSE(dropAt(toolbar, dragged(available, VAToolbarSeparatorItemIdentifier).get(), QPoint(1, 1)));
    EXPECT_EQ(toolbar->items().size(), 3);
}

// A picture for the record, kept in HALCYON_PICTURES_DIR when it is set:
// the Customize dialog over its window after an item was dragged into place.
TEST(VAToolbarCustomizeDialog, PictureOfTheDialogAfterADrag)
{
    // Drawn on every run; kept where HALCYON_PICTURES_DIR names.
    const halcyon::test::TempFolder scratch;
    const QString folder = qEnvironmentVariable("HALCYON_PICTURES_DIR", QString::fromStdString(scratch.path()));
    Customizing c;
    c.window.resize(520, 120);
    VAToolbarCustomizeDialog* dialog = c.dialog;
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dropAt(dialog->toolbarList()->viewport(), dragged(dialog->allowedList(), "Three").get(),
                       aboveRow(dialog->toolbarList(), 1)));
    // Lets pending layout and paint work finish, so the pictures show the state after the drop.
    QApplication::processEvents();
    // save() does not create folders, so a folder named by the variable must already exist or the
    // test fails.
    EXPECT_TRUE(dialog->grab().save(folder + "/customize-toolbar-after-drag.png"));
    EXPECT_TRUE(c.window.grab().save(folder + "/customize-toolbar-window.png"));
}
