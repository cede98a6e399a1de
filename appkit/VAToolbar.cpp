/*
 * Builds a toolbar's items from identifiers, presents them, and keeps the arrangement in the user
 * defaults. Items enter through insertItemWithItemIdentifier, which makes the standard ones itself
 * and asks the delegate for the rest, so the delegate has to be set before a stored configuration
 * is applied. Changes to items or modes end in configurationChanged, which saves when autosaving
 * is on. m_applyingConfiguration holds saving back during a batch; each batch puts back the value
 * it found, so batches can nest. The Customize dialog and drops on the toolbar work through these
 * same methods.
 */
#include "VAToolbar.h"

#include "VAToolbarCustomizeDialog.h"
#include "VAToolbarItem.h"

#include "UserDefaults.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QToolButton>

const QString VAToolbarSeparatorItemIdentifier = QStringLiteral("VAToolbarSeparatorItem");
const QString VAToolbarSpaceItemIdentifier = QStringLiteral("VAToolbarSpaceItem");
const QString VAToolbarFlexibleSpaceItemIdentifier = QStringLiteral("VAToolbarFlexibleSpaceItem");
const QString VAToolbarCustomizeToolbarItemIdentifier = QStringLiteral("VAToolbarCustomizeToolbarItem");
const QString VAToolbarConfigurationKeyPrefix = QStringLiteral("NSToolbar Configuration ");
const QString VAToolbarItemIdentifiersKey = QStringLiteral("TB Item Identifiers");
const QString VAToolbarDisplayModeKey = QStringLiteral("TB Display Mode");
const QString VAToolbarSizeModeKey = QStringLiteral("TB Size Mode");

namespace {
// Private to the framework: only the delegate hears about visibility.
const QString VAToolbarWillChangeVisibleStatusNotification = QStringLiteral("VAToolbarWillChangeVisibleStatus");
const QString VAToolbarDidChangeVisibleStatusNotification = QStringLiteral("VAToolbarDidChangeVisibleStatus");

VAToolbarItem* makeSpaceItem(const QString& identifier, bool flexible)
{
    auto* item = new VAToolbarItem(identifier);
    auto* space = new QWidget;
    // The flexible space takes up the width left over, the plain one stays 8 pixels wide.
    if (flexible)
        space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    else
        space->setFixedWidth(8);
    item->setView(space, true);
    item->setPaletteLabel(flexible ? QObject::tr("Flexible Space") : QObject::tr("Space"));
    return item;
}

// Saved configurations of older versions name the standard items so.
QString standardIdentifier(const QString& identifier)
{
    static const QHash<QString, QString> older{
        {QStringLiteral("NSToolbarSeparatorItem"), VAToolbarSeparatorItemIdentifier},
        {QStringLiteral("NSToolbarSpaceItem"), VAToolbarSpaceItemIdentifier},
        {QStringLiteral("NSToolbarFlexibleSpaceItem"), VAToolbarFlexibleSpaceItemIdentifier},
        {QStringLiteral("NSToolbarCustomizeToolbarItem"), VAToolbarCustomizeToolbarItemIdentifier},
    };
    // A name outside the table passes through unchanged, so a delegate's own identifiers are kept.
    return older.value(identifier, identifier);
}

// The Customize button is not in this list, so a toolbar holds one at most.
bool isStandardRepeatable(const QString& identifier)
{
    return identifier == VAToolbarSeparatorItemIdentifier || identifier == VAToolbarSpaceItemIdentifier
        || identifier == VAToolbarFlexibleSpaceItemIdentifier;
}
}  // namespace

VAToolbar::VAToolbar(const QString& identifier, QWidget* parent) : QToolBar(parent), m_identifier(identifier)
{
    // QMainWindow tells toolbars apart by object name when it saves and restores its state.
    setObjectName(identifier);
    setAcceptDrops(true);
    // The toolbar observes on its delegate's behalf, so the subscription ends
    // with the toolbar and follows a replaced delegate.
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(this, VAToolbarWillChangeVisibleStatusNotification, this, [this](const Notification& note) {
        if (auto* d = m_delegate.get())
            d->toolbarWillChangeVisibleStatus(note);
    });
    center.addObserver(this, VAToolbarDidChangeVisibleStatusNotification, this, [this](const Notification& note) {
        if (auto* d = m_delegate.get())
            d->toolbarDidChangeVisibleStatus(note);
    });
}

VAToolbar::~VAToolbar()
{
    // The callbacks capture this, so they must be gone before the object is.
    NotificationCenter::defaultCenter().removeObserver(this);
}

void VAToolbar::setDelegate(VAToolbarDelegate* delegate)
{
    m_delegate = delegate;
    // The defaults go in with saving held back and no save follows, so they do not overwrite a
    // stored configuration that has yet to be applied. A toolbar that has items keeps them when
    // its delegate changes.
    if (delegate && items().isEmpty()) {
        const bool applying = m_applyingConfiguration;
        m_applyingConfiguration = true;
        for (const QString& identifier : delegate->toolbarDefaultItemIdentifiers(this))
            insertItemWithItemIdentifier(identifier);
        m_applyingConfiguration = applying;
    }
}

// True when the identifier may be inserted now: separators and spaces pass at once, others must be
// absent from the toolbar.
bool VAToolbar::isUniqueIdentifier(const QString& identifier) const
{
    return isStandardRepeatable(identifier) || !itemIdentifiers().contains(identifier);
}

VAToolbarItem* VAToolbar::insertItemWithItemIdentifier(const QString& identifier, int index)
{
    // Checked before anything is built, so the delegate is not asked for an item that would be
    // thrown away. setItemIdentifiers relies on this check to drop repeated names.
    if (!isUniqueIdentifier(identifier))
        return nullptr;
    VAToolbarItem* item = nullptr;
    if (identifier == VAToolbarSeparatorItemIdentifier) {
        item = new VAToolbarItem(identifier);
        item->setSeparator(true);
        item->setPaletteLabel(tr("Separator"));
    } else if (identifier == VAToolbarSpaceItemIdentifier || identifier == VAToolbarFlexibleSpaceItemIdentifier) {
        item = makeSpaceItem(identifier, identifier == VAToolbarFlexibleSpaceItemIdentifier);
    } else if (identifier == VAToolbarCustomizeToolbarItemIdentifier) {
        item = new VAToolbarItem(identifier);
        item->setLabel(tr("Customize"));
        item->setPaletteLabel(tr("Customize"));
        item->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
        connect(item, &QAction::triggered, this, &VAToolbar::runCustomizationPalette);
    } else if (auto* d = m_delegate.get()) {
        item = d->toolbarItemForItemIdentifier(this, identifier, true);
    }
    if (!item)
        return nullptr;
    // The toolbar takes ownership, so the delegate must hand over a new item each time and not
    // keep one to return again: removal deletes it.
    item->setParent(this);
    applyPresentation(item);
    // The delegate hears of the item before it is among the actions, so items() does not list it
    // yet.
    if (auto* d = m_delegate.get())
        d->toolbarWillAddItem(this, item);
    const QList<QAction*> present = actions();
    // Any index out of range appends: with 3 actions, -1 and 3 both add at the end, while 1
    // inserts before the second.
    if (index < 0 || index >= present.size())
        addAction(item);
    else
        insertAction(present.at(index), item);
    // A view added later has missed the call in setSizeMode, so it is told the current size here.
    // Views without the slot are passed over.
    if (QWidget* view = item->view(); view && view->metaObject()->indexOfSlot("setControlSize(int)") >= 0)
        QMetaObject::invokeMethod(view, "setControlSize", Q_ARG(int, m_sizeMode == SizeModeSmall ? 1 : 0));
    configurationChanged();
    return item;
}

void VAToolbar::removeItemAtIndex(int index)
{
    // The index counts toolbar items, as the rows of the Customize dialog do; one out of range is
    // ignored.
    const QList<VAToolbarItem*> present = items();
    if (index < 0 || index >= present.size())
        return;
    VAToolbarItem* item = present.at(index);
    removeAction(item);
    // removeAction merely detaches the item, so it is deleted here. This happens at once: pointers
    // taken earlier from items() must not be used afterwards.
    delete item;
    configurationChanged();
}

// Reorders the names and rebuilds the whole toolbar from them, so existing item pointers become
// invalid, not just that of the moved one. The index `to` is the final place: moving 0 to 2 in A,
// B, C gives B, C, A.
void VAToolbar::moveItem(int from, int to)
{
    QStringList identifiers = itemIdentifiers();
    if (from < 0 || from >= identifiers.size() || to < 0 || to >= identifiers.size() || from == to)
        return;
    identifiers.move(from, to);
    setItemIdentifiers(identifiers);
}

QList<VAToolbarItem*> VAToolbar::items() const
{
    QList<VAToolbarItem*> result;
    for (QAction* action : actions()) {
        // Plain actions that are not toolbar items are left out, so they have no identifier and
        // are not saved.
        if (auto* item = qobject_cast<VAToolbarItem*>(action))
            result.append(item);
    }
    return result;
}

QStringList VAToolbar::itemIdentifiers() const
{
    QStringList identifiers;
    for (VAToolbarItem* item : items())
        identifiers << item->itemIdentifier();
    return identifiers;
}

void VAToolbar::setItemIdentifiers(const QStringList& identifiers)
{
    const bool applying = m_applyingConfiguration;
    m_applyingConfiguration = true;
    // The old items go first, because an identifier still present would be refused as a repeat.
    // The loop runs over a list of its own, so removing actions does not disturb it.
    for (VAToolbarItem* item : items()) {
        removeAction(item);
        delete item;
    }
    // An empty list, also the result of having no delegate, means no restriction. Otherwise the
    // standard items pass even when the delegate does not name them.
    QStringList allowed;
    if (auto* d = m_delegate.get())
        allowed = d->toolbarAllowedItemIdentifiers(this);
    for (const QString& stored : identifiers) {
        // Translated before the checks, so that an old name is compared, inserted and later saved
        // under its present one.
        const QString identifier = standardIdentifier(stored);
        if (!allowed.isEmpty() && !allowed.contains(identifier) && !isStandardRepeatable(identifier)
            && identifier != VAToolbarCustomizeToolbarItemIdentifier)
            continue;
        insertItemWithItemIdentifier(identifier);
    }
    // The former value goes back before the call, so a whole replacement saves once. Inside
    // setConfigurationFromDictionary it is still true, and nothing is saved.
    m_applyingConfiguration = applying;
    configurationChanged();
}

void VAToolbar::validateVisibleItems()
{
    for (VAToolbarItem* item : items()) {
        if (item->isVisible())
            item->validate();
    }
}

void VAToolbar::applyPresentation(VAToolbarItem* item)
{
    switch (m_displayMode) {
    case DisplayModeIconOnly: item->setPresentation(VAToolbarItem::Presentation::IconOnly); break;
    case DisplayModeLabelOnly: item->setPresentation(VAToolbarItem::Presentation::LabelOnly); break;
    // The default mode has no look of its own; it is shown as icon and label.
    case DisplayModeDefault:
    case DisplayModeIconAndLabel: item->setPresentation(VAToolbarItem::Presentation::IconAndLabel); break;
    }
}

// Sets the toolbar's button style and then each item's presentation, as the two are separate.
// Items inserted later get theirs in insertItemWithItemIdentifier.
void VAToolbar::setDisplayMode(DisplayMode mode)
{
    m_displayMode = mode;
    switch (mode) {
    case DisplayModeIconOnly: setToolButtonStyle(Qt::ToolButtonIconOnly); break;
    case DisplayModeLabelOnly: setToolButtonStyle(Qt::ToolButtonTextOnly); break;
    case DisplayModeDefault:
    case DisplayModeIconAndLabel: setToolButtonStyle(Qt::ToolButtonTextUnderIcon); break;
    }
    for (VAToolbarItem* item : items())
        applyPresentation(item);
    configurationChanged();
}

void VAToolbar::setSizeMode(SizeMode mode)
{
    m_sizeMode = mode;
    const bool small = mode == SizeModeSmall;
    // The default size mode counts as regular: 24 pixel icons, and 0 for the controls.
    setIconSize(small ? QSize(16, 16) : QSize(24, 24));
    // Controls that know sizes are asked to follow (they may decline).
    for (VAToolbarItem* item : items())
        if (QWidget* view = item->view(); view && view->metaObject()->indexOfSlot("setControlSize(int)") >= 0)
            QMetaObject::invokeMethod(view, "setControlSize", Q_ARG(int, small ? 1 : 0));
    configurationChanged();
}

void VAToolbar::setAutosavesConfiguration(bool autosaves)
{
    m_autosaves = autosaves;
    if (!autosaves)
        return;
    // An empty map leaves the toolbar as it is. Applying a stored one does not write it back,
    // since saving is held back meanwhile.
    const QVariantMap stored
        = UserDefaults::standardUserDefaults().dictionaryForKey(VAToolbarConfigurationKeyPrefix + m_identifier);
    if (!stored.isEmpty())
        setConfigurationFromDictionary(stored);
}

QVariantMap VAToolbar::configurationDictionary() const
{
    // The modes are stored as the numbers of their enumerators, so renumbering the enums would
    // change the meaning of saved configurations.
    return {{VAToolbarItemIdentifiersKey, itemIdentifiers()},
            {VAToolbarDisplayModeKey, int(m_displayMode)},
            {VAToolbarSizeModeKey, int(m_sizeMode)}};
}

// Applies whichever parts the map holds and leaves the others alone. It does not save the result,
// even with autosaving on; the next change does.
void VAToolbar::setConfigurationFromDictionary(const QVariantMap& configuration)
{
    const bool applying = m_applyingConfiguration;
    m_applyingConfiguration = true;
    // A missing key keeps the present items, while an empty list under the key clears the toolbar.
    if (configuration.contains(VAToolbarItemIdentifiersKey))
        setItemIdentifiers(configuration.value(VAToolbarItemIdentifiersKey).toStringList());
    bool ok = false;
    // A missing or unreadable value clears ok. The range check keeps a stored number such as 7
    // from being cast to a mode that does not exist.
    const int display = configuration.value(VAToolbarDisplayModeKey).toInt(&ok);
    if (ok && display >= DisplayModeDefault && display <= DisplayModeLabelOnly)
        setDisplayMode(DisplayMode(display));
    const int size = configuration.value(VAToolbarSizeModeKey).toInt(&ok);
    if (ok && size >= SizeModeDefault && size <= SizeModeSmall)
        setSizeMode(SizeMode(size));
    m_applyingConfiguration = applying;
}

void VAToolbar::configurationChanged()
{
    // The single gate for saving: it lets nothing through while a batch is being applied, when the
    // toolbar may be half built.
    if (!m_autosaves || m_applyingConfiguration)
        return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(configurationDictionary(), VAToolbarConfigurationKeyPrefix + m_identifier);
    defaults.synchronize();
}

void VAToolbar::runCustomizationPalette()
{
    // The dialog is made on first use and then kept. The guarded pointer turns null if the dialog
    // is destroyed, and the next call makes another.
    if (!m_palette)
        m_palette = new VAToolbarCustomizeDialog(this);
    m_palette->open();
}

QDialog* VAToolbar::customizationPalette() const
{
    return m_palette;
}

QMenu* VAToolbar::makeContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    auto* modes = new QActionGroup(menu);
    const std::pair<QString, DisplayMode> displays[] = {
        {tr("Icon & Text"), DisplayModeIconAndLabel},
        {tr("Icon Only"), DisplayModeIconOnly},
        {tr("Text Only"), DisplayModeLabelOnly},
    };
    // The menu has no entry for the default mode, so it ticks the one that looks the same.
    const DisplayMode current = m_displayMode == DisplayModeDefault ? DisplayModeIconAndLabel : m_displayMode;
    for (const auto& [title, mode] : displays) {
        // A menu reads "&" as the mark of a shortcut letter.
        QAction* action = menu->addAction(QString(title).replace(u'&', QLatin1String("&&")), this,
                                          [this, mode = mode] { setDisplayMode(mode); });
        action->setCheckable(true);
        action->setChecked(mode == current);
        // The group is exclusive, so ticking one mode clears the others.
        modes->addAction(action);
    }
    menu->addSeparator();
    QAction* small = menu->addAction(tr("Use Small Size"), this, [this](bool on) {
        setSizeMode(on ? SizeModeSmall : SizeModeRegular);
    });
    small->setCheckable(true);
    // setChecked does not emit triggered, so building the menu leaves the size mode alone.
    small->setChecked(m_sizeMode == SizeModeSmall);
    if (m_allowsUserCustomization) {
        menu->addSeparator();
        menu->addAction(tr("Customize Toolbar…"), this, &VAToolbar::runCustomizationPalette);
    }
    return menu;
}

int VAToolbar::dropIndexAt(const QPoint& point) const
{
    const QList<VAToolbarItem*> present = items();
    for (int i = 0; i < present.size(); ++i) {
        // An item without a visible widget, such as one that does not fit, offers no place to
        // compare with and is skipped, but still counts in the indexes.
        const QWidget* shown = widgetForAction(present.at(i));
        if (!shown || !shown->isVisible())
            continue;
        const QPoint middle = shown->geometry().center();
        // With middles at 20 and 60, a drop at 50 gives 1 and a drop at 70 gives 2, the end.
        if (orientation() == Qt::Horizontal ? point.x() < middle.x() : point.y() < middle.y())
            return i;
    }
    return int(present.size());
}

// Drags of other kinds, or with the dialog closed, go on to QToolBar's own handling.
bool VAToolbar::takesDrag(const QDropEvent* event) const
{
    return m_palette && m_palette->isVisible() && event->mimeData()->hasFormat(VAToolbarItemMimeType);
}

void VAToolbar::dragEnterEvent(QDragEnterEvent* event)
{
    if (!takesDrag(event))
        return QToolBar::dragEnterEvent(event);
    // Copy is the action the dialog's lists offer. accept keeps it, whereas acceptProposedAction
    // would put back the proposed one.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void VAToolbar::dragMoveEvent(QDragMoveEvent* event)
{
    if (!takesDrag(event))
        return QToolBar::dragMoveEvent(event);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void VAToolbar::dropEvent(QDropEvent* event)
{
    auto* palette = qobject_cast<VAToolbarCustomizeDialog*>(m_palette.data());
    if (!palette || !takesDrag(event))
        return QToolBar::dropEvent(event);
    // The dialog does the work, so its lists follow the toolbar. A row from its toolbar list is
    // moved, one from the available list inserted; a drop that changes nothing is reported as not
    // accepted.
    const bool taken = palette->dropItem(event->mimeData(), palette->toolbarList(), dropIndexAt(event->position().toPoint()));
    event->setDropAction(Qt::CopyAction);
    event->setAccepted(taken);
}

void VAToolbar::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = makeContextMenu(this);
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

// show and hide come through here as well. Both notifications are posted even when the visibility
// stays the same.
void VAToolbar::setVisible(bool visible)
{
    auto& center = NotificationCenter::defaultCenter();
    center.post(VAToolbarWillChangeVisibleStatusNotification, this);
    QToolBar::setVisible(visible);
    center.post(VAToolbarDidChangeVisibleStatusNotification, this);
}

void VAToolbar::setShowsBaselineSeparator(bool shows)
{
    m_showsBaseline = shows;
    update();
}

void VAToolbar::paintEvent(QPaintEvent* event)
{
    // The base paints first, or its background would cover the line. The line takes the last pixel
    // row: y is 39 at a height of 40.
    QToolBar::paintEvent(event);
    if (!m_showsBaseline)
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);
}
