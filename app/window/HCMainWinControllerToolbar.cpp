// The window's toolbar: its controls, their text-mode menu items, the items
// the toolbar asks for, and the validation of what they offer.
#include "HCMainWinController.h"

#include "Application.h"
#include "HCDiskModel.h"
#include "HCDocument.h"
#include "HCIconView.h"
#include "HCMainToolbarControls.h"
#include "NotificationCenter.h"
#include "TimeSource.h"
#include "VAControlTarget.h"
#include "VASystemUtilities.h"
#include "VAToolbar.h"
#include "VAToolbarItem.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTimer>

#include <memory>

// Resources of a static library are brought in by hand.
static void initToolbarImages()
{
    // Qt requires this macro to be used outside any namespace, which is why the function is a
    // static one and stands before the unnamed namespace.
    Q_INIT_RESOURCE(HCToolbarImages);
}

namespace {

// Builds the resource path from the bare name: "HCExtract" becomes ":/images/HCExtract.png".
QIcon toolbarImage(const QString& name)
{
    return QIcon(QStringLiteral(":/images/%1.png").arg(name));
}

// The arrows and the view modes are shapes of one ink, drawn in the
// toolbar's text colour; the others carry colours of their own.
bool isTemplateImage(const QString& name)
{
    // The decision rests on the name's beginning alone: "HCBrowseBack" and "HCViewList" are
    // templates, "HCExtract" is not. A new image whose name starts in either way will be drawn in
    // the text colour.
    return name.startsWith(QLatin1String("HCBrowse")) || name.startsWith(QLatin1String("HCView"));
}

struct SegmentSpec {
    QString image;
    int tag;
};

// After a click or key in the window the rules may read something new, as
// after any window update.
class ToolbarValidationTrigger : public QObject {
public:
    // The window is the parent, so the trigger goes away with it, and Qt drops an event filter
    // when its object is destroyed.
    ToolbarValidationTrigger(QWidget* window, std::function<void()> validate)
        : QObject(window), m_window(window), m_validate(std::move(validate))
    {
        // On the application object the filter sees events for all objects, which saves installing
        // it on each child widget but makes the window test in eventFilter necessary.
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonRelease:
        case QEvent::KeyRelease:
        case QEvent::Drop:
            // Receivers that are not widgets fail the cast, and widgets in other windows fail the
            // comparison. One click may be seen for several widgets as it travels up to the
            // parents, so the callback has to bear repeated calls.
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == m_window)
                m_validate();
            break;
        default:
            break;
        }
        // False lets the event go on to its receiver. The filter runs before the receiver has
        // acted on the event, so the callback should put the validation off, as
        // validateToolbarSoon does, rather than read the state at once.
        return false;
    }

private:
    QWidget* m_window;
    std::function<void()> m_validate;
};

}  // namespace

// Makes one control from pairs of image name and tag. The action is a member taking a QObject, so
// the same method can serve the control and the menu item that stands for it.
HCSegmentedControl* HCMainWinController::makeSegmentedControl(const QSize& frame, const QList<QPair<QString, int>>& segments,
                                                              int trackingMode, void (HCMainWinController::*action)(QObject*))
{
    auto* control = new HCSegmentedControl(frame);
    control->setSegmentCount(int(segments.size()));
    for (int i = 0; i < segments.size(); ++i) {
        // Each segment gets 24 of the frame's width: the two of the browse control use 48 of 56,
        // the three of the view control 72 of 80.
        control->setWidth(24, i);
        if (isTemplateImage(segments[i].first))
            control->setTemplateImage(toolbarImage(segments[i].first), i);
        else
            control->setImage(toolbarImage(segments[i].first), i);
        // The tags of the back, forward and view segments equal those of their menu items below,
        // so the shared actions can tell the choices apart by tag whichever of the two sent them.
        control->cell()->setTag(segments[i].second, i);
    }
    control->setTrackingMode(HCSegmentedControl::TrackingMode(trackingMode));
    VASetControlTarget(control, this);
    connect(control, &HCSegmentedControl::action, this, [this, action](HCSegmentedControl* sender) {
        (this->*action)(sender);
    });
    return control;
}

// Must run before the toolbar asks for items, since toolbarItemForItemIdentifier and the
// validation use m_toolbarControls without a null test. The controls get no parent here; they are
// handed to toolbar items later. The validation timer is made here too, and without it
// validateToolbarSoon does nothing.
void HCMainWinController::makeToolbarControls()
{
    initToolbarImages();
    m_toolbarControls = std::make_unique<HCMainToolbarControls>();
    HCMainToolbarControls& c = *m_toolbarControls;
    c.browseControl = makeSegmentedControl({56, 25}, {{"HCBrowseBack", HCBackTag}, {"HCBrowseForward", HCForwardTag}},
                                           HCSegmentedControl::Momentary, &HCMainWinController::browseAction);
    // The segments must stand in the order of the view type values, with no gaps. Elsewhere the
    // selected segment is computed as m_viewType - HCIconsViewType, which gives 0 for icons and
    // has to give 1 for the list and 2 for the columns.
    c.viewControl = makeSegmentedControl(
        {80, 25}, {{"HCViewIcons", HCIconsViewType}, {"HCViewList", HCListViewType}, {"HCViewColumns", HCColumnsViewType}},
        HCSegmentedControl::SelectOne, &HCMainWinController::viewAction);
    c.extractControl = makeSegmentedControl({30, 25}, {{"HCExtract", 0}}, HCSegmentedControl::Momentary,
                                            &HCMainWinController::extractAction);
    c.extractAllControl = makeSegmentedControl({30, 25}, {{"HCExtractAll", 0}}, HCSegmentedControl::Momentary,
                                               &HCMainWinController::extractAllAction);
    c.archiveNewControl = makeSegmentedControl({30, 25}, {{"HCAddNew", 0}}, HCSegmentedControl::Momentary,
                                               &HCMainWinController::archiveNewAction);
    c.deleteControl = makeSegmentedControl({30, 25}, {{"HCDelete", 0}}, HCSegmentedControl::Momentary,
                                           &HCMainWinController::deleteAction);

    auto* search = new QLineEdit;
    search->setObjectName(QStringLiteral("searchTextField"));
    search->setPlaceholderText(tr("Search"));
    // The clear button shows only over text, and its icon is looked up in the
    // icon theme: it is added with the first text, not while the window opens.
    auto clearButton = std::make_shared<QMetaObject::Connection>();
    *clearButton = connect(search, &QLineEdit::textChanged, search, [search, clearButton](const QString& text) {
        if (text.isEmpty())
            return;
        // Runs once: the first text removes this connection. The handle is held in a shared
        // pointer because connect returns it only after the lambda that needs it has been made.
        QObject::disconnect(*clearButton);
        search->setClearButtonEnabled(true);
    });
    search->setFixedSize(180, 22);
    VASetControlTarget(search, this);
    c.searchTextField = search;
    m_searchField = search;
    // The field searches a moment after the typing stops, as a search field does.
    m_searchTimer = new Timer(this);
    m_searchTimer->setSingleShot(true);
    // Every change of the text starts the 300 ms anew. Three letters typed 100 ms apart cause one
    // search, 300 ms after the last of them.
    m_searchTimer->setInterval(300);
    connect(m_searchTimer, &Timer::timeout, this, [this] { searchAction(m_searchField); });
    // textChanged also comes from setText, so text set by code starts a delayed search as typing
    // does.
    connect(search, &QLineEdit::textChanged, m_searchTimer, qOverload<>(&Timer::start));
    connect(search, &QLineEdit::returnPressed, this, [this] {
        // Return searches at once. Stopping the timer first keeps the same text from being
        // searched a second time when the delay runs out.
        m_searchTimer->stop();
        searchAction(m_searchField);
    });

    // The items that stand for the controls when the toolbar shows text only.
    auto menuItem = [this](const QString& title, int tag, void (HCMainWinController::*action)(QObject*)) {
        // A tag of 0 stands for no tag and a null action for an item that does nothing itself, as
        // the headings of the two submenus need. The item starts out owned by the returned
        // pointer.
        auto item = std::make_unique<QAction>(title);
        if (tag)
            setMenuTag(item.get(), tag);
        if (action) {
            // The plain pointer is taken for the lambda because the unique pointer is moved out to
            // the caller. The item passes itself as sender, as a segmented control does.
            QAction* raw = item.get();
            connect(raw, &QAction::triggered, this, [this, raw, action] { (this->*action)(raw); });
        }
        return item;
    };
    auto subMenu = [this](std::unique_ptr<QMenu>& menu, const QList<QAction*>& items) {
        menu = std::make_unique<QMenu>();
        for (QAction* item : items) {
            // QMenu's addAction does not take ownership of an existing action. The items arrive
            // here released from their unique pointers, so the menu is made their parent and
            // deletes them with itself.
            item->setParent(menu.get());
            menu->addAction(item);
        }
        QMenu* raw = menu.get();
        // The items are validated each time the menu is about to open, so their state is fresh and
        // need not be kept up to date in between.
        connect(raw, &QMenu::aboutToShow, this, [this, raw] {
            for (QAction* item : raw->actions())
                item->setEnabled(validateMenuItem(item));
        });
    };
    c.browseControlMenuRep = menuItem(tr("Back/Forward"), 0, nullptr);
    subMenu(c.browseMenu, {menuItem(tr("Back"), HCBackTag, &HCMainWinController::browseAction).release(),
                           menuItem(tr("Forward"), HCForwardTag, &HCMainWinController::browseAction).release()});
    // The action merely points to the menu, which browseMenu owns. The two must therefore be kept
    // together in the controls object.
    c.browseControlMenuRep->setMenu(c.browseMenu.get());
    c.viewControlMenuRep = menuItem(tr("View"), 0, nullptr);
    subMenu(c.viewMenu, {menuItem(tr("as Icons"), HCIconsViewType, &HCMainWinController::viewAction).release(),
                         menuItem(tr("as List"), HCListViewType, &HCMainWinController::viewAction).release(),
                         menuItem(tr("as Columns"), HCColumnsViewType, &HCMainWinController::viewAction).release()});
    c.viewControlMenuRep->setMenu(c.viewMenu.get());
    c.extractControlMenuRep = menuItem(tr("Extract"), HCExtractTag, &HCMainWinController::extractAction);
    c.extractAllControlMenuRep = menuItem(tr("Extract all"), HCExtractAllTag, &HCMainWinController::extractAllAction);
    c.archiveNewControlMenuRep = menuItem(tr("Add"), HCAddTag, &HCMainWinController::archiveNewAction);
    c.deleteControlMenuRep = menuItem(tr("Delete"), HCDeleteTag, &HCMainWinController::deleteAction);

    // An interval of zero fires as soon as the event loop has dealt with what is waiting. Starting
    // it again while it runs does not add a second run, so many requests in one turn end in one
    // validation.
    m_validateTimer = new QTimer(this);
    m_validateTimer->setSingleShot(true);
    m_validateTimer->setInterval(0);
    connect(m_validateTimer, &QTimer::timeout, this, &HCMainWinController::validateToolbarItems);
}

HCMainToolbarControls* HCMainWinController::toolbarControls() const
{
    return m_toolbarControls.get();
}

void HCMainWinController::initializeToolbar(QMainWindow* window)
{
    auto* toolbar = new VAToolbar(HCMainToolbarIdentifier, window);
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setWindowTitle(tr("Toolbar"));
    // The delegate supplies the lists of identifiers and the items themselves, so
    // makeToolbarControls must have run before the toolbar asks for them.
    toolbar->setDelegate(this);
    toolbar->setAllowsUserCustomization(true);
    toolbar->setDisplayMode(VAToolbar::DisplayModeIconOnly);
    toolbar->setSizeMode(VAToolbar::SizeModeDefault);
    // The user's saved configuration wins over the modes set above.
    toolbar->setAutosavesConfiguration(true);
    // The order matters only to how the separator is drawn on older systems.
    if (VASystemUtilities::systemMajorVersion() < 0x1040) {
        window->addToolBar(toolbar);
        toolbar->setShowsBaselineSeparator(false);
    } else {
        toolbar->setShowsBaselineSeparator(false);
        window->addToolBar(toolbar);
    }
    // Set after the toolbar has its place in the window. toolbarWillAddItem may already have asked
    // for validation, but that waits for the event loop, and validateToolbarItems tests the
    // pointer anyway.
    m_toolbar = toolbar;

    // Nobody keeps the pointer: the window owns the object as its child. The callback is the
    // delayed validation, because the trigger sees events before their receivers do.
    new ToolbarValidationTrigger(window, [this] { validateToolbarSoon(); });
    if (m_iconView)
        connect(m_iconView, &HCIconView::selectionChanged, this, &HCMainWinController::validateToolbarSoon);
    // The casts give the two views a common type for the list. A view without a model has no
    // selection model yet and is passed over. Qt gives a view a new selection model with setModel,
    // so the models have to be set before this runs.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(m_outlineView.data()),
                                    static_cast<QAbstractItemView*>(m_tableView.data())})
        if (view && view->selectionModel())
            connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                    &HCMainWinController::validateToolbarSoon);
    if (m_browser)
        connect(m_browser, &VABrowser::action, this, &HCMainWinController::validateToolbarSoon);
    observeModelsForValidation();
    if (Document* doc = document()) {
        auto& center = NotificationCenter::defaultCenter();
        for (const QString& name : {HCDocumentDocTypeChangedNotification, HCDocumentFileWrittenNotification})
            center.addObserver(this, name, doc, [this](const Notification&) {
                // The document may have other models after such a change, so they are looked up
                // again before the toolbar is validated.
                observeModelsForValidation();
                validateToolbarSoon();
            });
    }
    validateToolbarSoon();
}

// May be called repeatedly: the list of models already observed keeps a model from getting a
// second observer, and a model that is not there yet can be picked up by a later call.
void HCMainWinController::observeModelsForValidation()
{
    // Processing starts and ends on workers; the models tell of both.
    auto& center = NotificationCenter::defaultCenter();
    for (QObject* model : {static_cast<QObject*>(treeModel()), static_cast<QObject*>(diskModel())}) {
        if (!model || m_validationModels.contains(model))
            continue;
        m_validationModels.append(model);
        center.addObserver(this, {}, model, [this](const Notification&) {
            // The notification may arrive on a worker's thread, while a QTimer may be started only
            // from its own. The queued call carries the request over to the controller's thread.
            QMetaObject::invokeMethod(this, &HCMainWinController::validateToolbarSoon, Qt::QueuedConnection);
        });
    }
}

VAToolbar* HCMainWinController::toolbar() const
{
    return m_toolbar;
}

// Asks for a validation without doing it. Callers in the middle of a change can use it freely,
// because the rules are read only once the event loop runs again.
void HCMainWinController::validateToolbarSoon()
{
    if (m_validateTimer)
        m_validateTimer->start();
}

void HCMainWinController::validateToolbarItems()
{
    if (m_toolbar)
        m_toolbar->validateVisibleItems();
}

// Serves as the search item's command in text-only mode: with icons shown again, the search field
// itself is back in the toolbar and can be typed into.
void HCMainWinController::toolbarIconOnlyModeAction(QObject* /*sender*/)
{
    if (m_toolbar)
        m_toolbar->setDisplayMode(VAToolbar::DisplayModeIconOnly);
}

// Toolbar delegate ---------------------------------------------------------------

QStringList HCMainWinController::toolbarAllowedItemIdentifiers(VAToolbar*)
{
    // Each HCMainToolbar identifier listed here needs its branch in toolbarItemForItemIdentifier;
    // one without it would come out as an item with neither label nor action. The VAToolbar
    // identifiers have no branch there.
    return {HCMainToolbarBrowseItemIdentifier,   HCMainToolbarViewItemIdentifier,
            HCMainToolbarExtractItemIdentifier,  HCMainToolbarExtractAllItemIdentifier,
            HCMainToolbarAddNewItemIdentifier,   HCMainToolbarDeleteItemIdentifier,
            HCMainToolbarAddFolderItemIdentifier, HCMainToolbarAddFoldersItemIdentifier,
            HCMainToolbarSearchItemIdentifier,   VAToolbarCustomizeToolbarItemIdentifier,
            VAToolbarSeparatorItemIdentifier,    VAToolbarSpaceItemIdentifier,
            VAToolbarFlexibleSpaceItemIdentifier};
}

QStringList HCMainWinController::toolbarDefaultItemIdentifiers(VAToolbar*)
{
    // A subset of the allowed items: the two folder commands are left for the user to add. The
    // flexible space before the search field takes up the free room and pushes the field to the
    // far end.
    return {HCMainToolbarBrowseItemIdentifier,  HCMainToolbarViewItemIdentifier,
            HCMainToolbarExtractItemIdentifier, HCMainToolbarExtractAllItemIdentifier,
            HCMainToolbarAddNewItemIdentifier,  HCMainToolbarDeleteItemIdentifier,
            VAToolbarFlexibleSpaceItemIdentifier, HCMainToolbarSearchItemIdentifier};
}

// Makes a new item for each call but puts the window's one existing control into it. An identifier
// that matches no branch still gives an item, not null. The last argument is not used.
VAToolbarItem* HCMainWinController::toolbarItemForItemIdentifier(VAToolbar*, const QString& identifier, bool)
{
    HCMainToolbarControls& c = *m_toolbarControls;
    auto* item = new VAToolbarItem(identifier);
    // In each branch this has to run before controlItem, which copies the item's tool tip to the
    // control and would otherwise copy an empty one.
    auto describe = [item](const QString& label, const QString& paletteLabel, const QString& toolTip) {
        item->setLabel(label);
        item->setPaletteLabel(paletteLabel);
        item->setToolTip(toolTip);
    };
    auto controlItem = [item](QWidget* control, QAction* menuRep) {
        item->setView(control);
        item->setMenuFormRepresentation(menuRep);
        control->setToolTip(item->toolTip());
    };
    if (identifier == HCMainToolbarBrowseItemIdentifier) {
        describe(tr("Back/Forward"), tr("Browse Back/Forward"), tr("Back/Forward button: see folders you viewed previously."));
        controlItem(c.browseControl, c.browseControlMenuRep.get());
    } else if (identifier == HCMainToolbarViewItemIdentifier) {
        describe(tr("View"), tr("Choose View"), tr("View: show items as icons, in a list, or in columns."));
        controlItem(c.viewControl, c.viewControlMenuRep.get());
    } else if (identifier == HCMainToolbarExtractItemIdentifier) {
        describe(tr("Extract"), tr("Extract selected"), tr("Extract selected files from archive to hard disk."));
        controlItem(c.extractControl, c.extractControlMenuRep.get());
    } else if (identifier == HCMainToolbarExtractAllItemIdentifier) {
        describe(tr("Extract all"), tr("Extract all"), tr("Extract all files from archive to hard disk."));
        controlItem(c.extractAllControl, c.extractAllControlMenuRep.get());
    } else if (identifier == HCMainToolbarAddNewItemIdentifier) {
        describe(tr("Add"), tr("Add files"), tr("Add files in the current location in archive."));
        controlItem(c.archiveNewControl, c.archiveNewControlMenuRep.get());
    } else if (identifier == HCMainToolbarDeleteItemIdentifier) {
        describe(tr("Delete"), tr("Delete files"), tr("Delete selected files from archive permanently."));
        controlItem(c.deleteControl, c.deleteControlMenuRep.get());
    } else if (identifier == HCMainToolbarAddFolderItemIdentifier) {
        describe(tr("New folder"), tr("New folder"),
                 tr("New folder: create a new folder in the current location in archive."));
        // The two folder commands have no control of their own. They are plain items with an icon
        // that act when triggered, and validateToolbarItem decides on them instead of
        // validateViewInToolbarItem.
        item->setIcon(toolbarImage(QStringLiteral("HCNewFolder")));
        item->setTarget(this);
        connect(item, &QAction::triggered, this, [this, item] { newFolderAction(item); });
    } else if (identifier == HCMainToolbarAddFoldersItemIdentifier) {
        describe(tr("Add folders"), tr("Add folders only"),
                 tr("Add folders: add a hierarchy of folders in the current location in archive."));
        item->setIcon(toolbarImage(QStringLiteral("HCNewFolders")));
        item->setTarget(this);
        connect(item, &QAction::triggered, this, [this, item] { addFoldersAction(item); });
    } else if (identifier == HCMainToolbarSearchItemIdentifier) {
        describe(tr("Search"), tr("Search for files"), tr("Search box: type a name and begin searching."));
        item->setView(c.searchTextField);
        c.searchTextField->setToolTip(item->toolTip());
        // Goes the way of any menu command, to whoever takes it.
        auto* searchRep = new QAction(tr("Search"), item);
        connect(searchRep, &QAction::triggered, this, [this, searchRep] {
            Application* app = Application::instance();
            // With no application object, or when nobody takes the command, this controller
            // carries it out itself.
            if (!app || !app->sendAction("toolbarIconOnlyModeAction", searchRep))
                toolbarIconOnlyModeAction(searchRep);
        });
        item->setMenuFormRepresentation(searchRep);
    }
    return item;
}

void HCMainWinController::toolbarWillAddItem(VAToolbar*, VAToolbarItem* item)
{
    // An item added later, by customizing for instance, must show the current view at once. The
    // search view has no segment, and subtracting would give an index that belongs to none, so the
    // selection is left as it is.
    if (item->itemIdentifier() == HCMainToolbarViewItemIdentifier && m_viewType != HCSearchViewType)
        m_toolbarControls->viewControl->setSelectedSegment(m_viewType - HCIconsViewType);
    validateToolbarSoon();
}

void HCMainWinController::toolbarDidChangeVisibleStatus(const Notification& notification)
{
    auto* toolbar = qobject_cast<VAToolbar*>(notification.object);
    // Becoming hidden needs no work, and a notification whose object is not a toolbar is ignored
    // by the same test.
    if (!toolbar || !toolbar->isVisible())
        return;
    const HCMainToolbarControls& c = *m_toolbarControls;
    // update() schedules a repaint and does not draw here. The search field is not among the
    // controls repainted.
    for (QWidget* control : {static_cast<QWidget*>(c.browseControl), static_cast<QWidget*>(c.viewControl),
                             static_cast<QWidget*>(c.extractControl), static_cast<QWidget*>(c.extractAllControl),
                             static_cast<QWidget*>(c.archiveNewControl), static_cast<QWidget*>(c.deleteControl)})
        if (control)
            control->update();
}

// Validation ---------------------------------------------------------------------

void HCMainWinController::validateViewInToolbarItem(VAToolbarItem* item)
{
    const QString identifier = item->itemIdentifier();
    HCMainToolbarControls& c = *m_toolbarControls;
    HCDocument* doc = archiveDocument();
    HCTreeModel* tree = treeModel();
    const bool processing = isDocumentProcessing();

    if (identifier == HCMainToolbarBrowseItemIdentifier) {
        // Moving between folders is kept in the undo manager: back is an undo, forward a redo. The
        // two segments are enabled separately, and processing does not lock them.
        c.browseControl->setEnabled(undoManager()->canUndo(), 0);
        c.browseControl->setEnabled(undoManager()->canRedo(), 1);
        return;
    }
    if (identifier == HCMainToolbarViewItemIdentifier) {
        // During a search the segment of the view used before stays selected.
        if (m_viewType != HCSearchViewType)
            c.viewControl->setSelectedSegment(m_viewType - HCIconsViewType);
        return;
    }
    // Stays null for an identifier that none of the branches below knows, such as the search item,
    // and the method then leaves that item untouched.
    HCSegmentedControl* control = nullptr;
    QAction* menuRep = nullptr;
    bool enabled = false;
    if (identifier == HCMainToolbarExtractItemIdentifier) {
        control = c.extractControl;
        menuRep = c.extractControlMenuRep.get();
        enabled = !processing && selectionCount() > 0;
    } else if (identifier == HCMainToolbarExtractAllItemIdentifier) {
        control = c.extractAllControl;
        menuRep = c.extractAllControlMenuRep.get();
        // Needs entries in the archive but no selection, unlike the plain extract above: with
        // nothing selected in a filled archive, this one is enabled and the other is not.
        enabled = !processing && tree && tree->hasEntries();
    } else if (identifier == HCMainToolbarAddNewItemIdentifier) {
        control = c.archiveNewControl;
        menuRep = c.archiveNewControlMenuRep.get();
        // Adding is barred during a search; extracting and deleting are not. An empty selection
        // does not matter here.
        enabled = !processing && doc && doc->areFilesAppendable() && !m_isSearching;
    } else if (identifier == HCMainToolbarDeleteItemIdentifier) {
        control = c.deleteControl;
        menuRep = c.deleteControlMenuRep.get();
        // All must hold at once: with three files selected in an archive that allows deletion, the
        // control is still disabled while the document is processing.
        enabled = doc && doc->areFilesDeletable() && !processing && selectionCount() > 0;
    }
    if (!control)
        return;
    // These controls have one segment, hence index 0. The menu form is taken away while the item
    // is disabled and put back by the next pass that enables it; the action itself stays owned by
    // the controls object meanwhile.
    control->setEnabled(enabled, 0);
    item->setMenuFormRepresentation(enabled ? menuRep : nullptr);
}

std::optional<bool> HCMainWinController::validateToolbarItem(VAToolbarItem* item)
{
    const QString identifier = item->itemIdentifier();
    if (identifier == HCMainToolbarAddFolderItemIdentifier || identifier == HCMainToolbarAddFoldersItemIdentifier) {
        HCDocument* doc = archiveDocument();
        // The same condition as for the Add control, so the three ways of adding are enabled and
        // disabled together.
        return !isDocumentProcessing() && doc && doc->areFilesAppendable() && !m_isSearching;
    }
    // Any other identifier gets a definite no, not an empty optional, so a new plain item stays
    // disabled until it has a rule of its own above.
    return false;
}
