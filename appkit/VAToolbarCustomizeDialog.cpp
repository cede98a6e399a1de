/*
 * Lets the user edit a live toolbar. Buttons, drops and mode controls act on the toolbar at once,
 * so Done merely closes the dialog and there is nothing to undo. After a change to the items,
 * reload rebuilds both lists from the toolbar, which holds the real state. A row in the toolbar
 * list is thereby also the item's index in the toolbar, and each row keeps its identifier under
 * Qt::UserRole. Drops on either list, and on the toolbar itself, meet in dropItem.
 */
#include "VAToolbarCustomizeDialog.h"

#include "VAToolbar.h"
#include "VAToolbarItem.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

const QString VAToolbarItemMimeType = QStringLiteral("application/x-vatoolbar-item");
// Present just on drags from the toolbar list; dropItem tells a move from an insertion by it.
const QString VAToolbarItemIndexMimeType = QStringLiteral("application/x-vatoolbar-item-index");

namespace {
// One of the dialog's two lists: its rows are dragged as toolbar items, and
// what is dropped on it goes to the dialog. Drops copy, so that a list never
// rearranges its own rows: the dialog changes the toolbar and reloads.
class ItemList : public QListWidget {
public:
    using Drop = std::function<bool(const QMimeData* data, int row)>;
    ItemList(bool isToolbar, QWidget* parent) : QListWidget(parent), m_isToolbar(isToolbar)
    {
        setDragEnabled(true);
        setAcceptDrops(true);
        setDropIndicatorShown(true);
        setDragDropMode(QAbstractItemView::DragDrop);
        setDefaultDropAction(Qt::CopyAction);
    }
    Drop onDrop;

protected:
    // The view checks a drag against these types, so foreign data is turned away before a drop.
    QStringList mimeTypes() const override { return {VAToolbarItemMimeType}; }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override
    {
        // Returning null makes Qt start no drag.
        if (items.size() != 1)
            return nullptr;
        auto* data = new QMimeData;
        data->setData(VAToolbarItemMimeType, items.first()->data(Qt::UserRole).toString().toUtf8());
        // The row tells apart items that share an identifier, such as two separators.
        if (m_isToolbar)
            data->setData(VAToolbarItemIndexMimeType, QByteArray::number(row(items.first())));
        return data;
    }
    bool dropMimeData(int index, const QMimeData* data, Qt::DropAction) override
    {
        // The base version is not called, as it would add rows of its own. Without a handler the
        // drop is refused.
        return onDrop && onDrop(data, index);
    }

private:
    bool m_isToolbar;
};

// Has to agree with the toolbar's own test, or Add would be enabled for an item that the toolbar
// then refuses.
bool isRepeatable(const QString& identifier)
{
    return identifier == VAToolbarSeparatorItemIdentifier || identifier == VAToolbarSpaceItemIdentifier
        || identifier == VAToolbarFlexibleSpaceItemIdentifier;
}

// The name the palette shows: the delegate's palette label, else a name of
// our own for the standard items.
QString paletteLabelFor(VAToolbar* toolbar, const QString& identifier)
{
    // An item already in the toolbar supplies its label, which saves building one.
    for (VAToolbarItem* item : toolbar->items())
        if (item->itemIdentifier() == identifier)
            return item->paletteLabel();
    if (identifier == VAToolbarSeparatorItemIdentifier)
        return QObject::tr("Separator");
    if (identifier == VAToolbarSpaceItemIdentifier)
        return QObject::tr("Space");
    if (identifier == VAToolbarFlexibleSpaceItemIdentifier)
        return QObject::tr("Flexible Space");
    if (identifier == VAToolbarCustomizeToolbarItemIdentifier)
        return QObject::tr("Customize");
    if (VAToolbarDelegate* delegate = toolbar->delegate()) {
        // Built just to read its label and deleted on return, so the delegate must give a new item
        // on each call. The last argument is false here and true for an item that is to be
        // inserted.
        std::unique_ptr<VAToolbarItem> probe(delegate->toolbarItemForItemIdentifier(toolbar, identifier, false));
        if (probe)
            return probe->paletteLabel();
    }
    // Last resort when no item can be made: the row still shows something and can be chosen.
    return identifier;
}
}  // namespace

VAToolbarCustomizeDialog::VAToolbarCustomizeDialog(VAToolbar* toolbar)
    : QDialog(toolbar->window()), m_toolbar(toolbar)
{
    setObjectName(QStringLiteral("VAToolbarCustomizeDialog"));
    setWindowTitle(tr("Customize Toolbar"));
    setWindowModality(Qt::WindowModal);

    auto* allowed = new ItemList(false, this);
    auto* current = new ItemList(true, this);
    allowed->setSelectionMode(QAbstractItemView::SingleSelection);
    current->setSelectionMode(QAbstractItemView::SingleSelection);
    // The handlers read m_allowed and m_current when a drop comes, so they can be set before those
    // members are.
    allowed->onDrop = [this](const QMimeData* data, int row) { return dropItem(data, m_allowed, row); };
    current->onDrop = [this](const QMimeData* data, int row) { return dropItem(data, m_current, row); };
    m_allowed = allowed;
    m_current = current;
    m_add = new QPushButton(tr("Add"), this);
    m_remove = new QPushButton(tr("Remove"), this);
    m_up = new QPushButton(tr("Move Up"), this);
    m_down = new QPushButton(tr("Move Down"), this);
    m_defaults = new QPushButton(tr("Use Default Set"), this);
    m_display = new QComboBox(this);
    m_display->addItem(tr("Icon & Text"), VAToolbar::DisplayModeIconAndLabel);
    m_display->addItem(tr("Icon Only"), VAToolbar::DisplayModeIconOnly);
    m_display->addItem(tr("Text Only"), VAToolbar::DisplayModeLabelOnly);
    m_small = new QCheckBox(tr("Use small size"), this);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("Available items:"), this), 0, 0);
    grid->addWidget(new QLabel(tr("Toolbar:"), this), 0, 2);
    grid->addWidget(m_allowed, 1, 0);
    auto* middle = new QVBoxLayout;
    middle->addStretch();
    for (QPushButton* button : {m_add, m_remove, m_up, m_down})
        middle->addWidget(button);
    middle->addStretch();
    grid->addLayout(middle, 1, 1);
    grid->addWidget(m_current, 1, 2);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(tr("Show:"), this));
    bottom->addWidget(m_display);
    bottom->addWidget(m_small);
    bottom->addStretch();
    bottom->addWidget(m_defaults);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(bottom);
    layout->addWidget(buttons);

    connect(m_add, &QPushButton::clicked, this, &VAToolbarCustomizeDialog::add);
    // A double click works even while Add is disabled; the toolbar then refuses the repeat and
    // nothing changes.
    connect(m_allowed, &QListWidget::itemDoubleClicked, this, &VAToolbarCustomizeDialog::add);
    connect(m_remove, &QPushButton::clicked, this, &VAToolbarCustomizeDialog::remove);
    connect(m_up, &QPushButton::clicked, this, [this] { move(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { move(1); });
    connect(m_defaults, &QPushButton::clicked, this, &VAToolbarCustomizeDialog::useDefaults);
    connect(m_allowed, &QListWidget::currentRowChanged, this, &VAToolbarCustomizeDialog::updateButtons);
    connect(m_current, &QListWidget::currentRowChanged, this, &VAToolbarCustomizeDialog::updateButtons);
    // activated is sent for the user's choice alone, so setting the index in reload does not come
    // back here.
    connect(m_display, &QComboBox::activated, this, [this](int index) {
        m_toolbar->setDisplayMode(VAToolbar::DisplayMode(m_display->itemData(index).toInt()));
    });
    connect(m_small, &QCheckBox::toggled, this, [this](bool on) {
        m_toolbar->setSizeMode(on ? VAToolbar::SizeModeSmall : VAToolbar::SizeModeRegular);
    });
    // Comes last because it fills and reads the widgets made above.
    reload();
}

void VAToolbarCustomizeDialog::showEvent(QShowEvent* event)
{
    // The toolbar keeps this dialog between uses and may have changed while it was hidden, for
    // instance through its context menu.
    reload();
    QDialog::showEvent(event);
}

void VAToolbarCustomizeDialog::reload()
{
    // Remembered before clear, which loses the chosen rows.
    const int currentRow = m_current->currentRow();
    const int allowedRow = m_allowed->currentRow();
    m_allowed->clear();
    m_current->clear();
    QStringList allowed;
    // Without a delegate the list of available items stays empty.
    if (VAToolbarDelegate* delegate = m_toolbar->delegate())
        allowed = delegate->toolbarAllowedItemIdentifiers(m_toolbar);
    for (const QString& identifier : allowed) {
        auto* row = new QListWidgetItem(paletteLabelFor(m_toolbar, identifier), m_allowed);
        row->setData(Qt::UserRole, identifier);
    }
    for (const QString& identifier : m_toolbar->itemIdentifiers()) {
        auto* row = new QListWidgetItem(paletteLabelFor(m_toolbar, identifier), m_current);
        row->setData(Qt::UserRole, identifier);
    }
    // The old row is kept where possible. If row 2 of 3 was removed, the choice falls to row 1; an
    // empty list gives -1, no choice.
    m_allowed->setCurrentRow(qMin(allowedRow, m_allowed->count() - 1));
    m_current->setCurrentRow(qMin(currentRow, m_current->count() - 1));
    const VAToolbar::DisplayMode mode = m_toolbar->displayMode() == VAToolbar::DisplayModeDefault
                                            ? VAToolbar::DisplayModeIconAndLabel
                                            : m_toolbar->displayMode();
    m_display->setCurrentIndex(m_display->findData(mode));
    // toggled is also sent for setChecked. Unblocked, a mere refresh could call setSizeMode and
    // turn the default size into the regular one.
    const QSignalBlocker block(m_small);
    m_small->setChecked(m_toolbar->sizeMode() == VAToolbar::SizeModeSmall);
    // A chosen row that stays the same sends no signal, though the items around it may have
    // changed, so the buttons are worked out again.
    updateButtons();
}

void VAToolbarCustomizeDialog::updateButtons()
{
    const QListWidgetItem* chosen = m_allowed->currentItem();
    const QString identifier = chosen ? chosen->data(Qt::UserRole).toString() : QString();
    // An item that may appear once can be added while the toolbar lacks it; separators and spaces
    // can be added again and again.
    m_add->setEnabled(chosen && (isRepeatable(identifier) || !m_toolbar->itemIdentifiers().contains(identifier)));
    const int row = m_current->currentRow();
    m_remove->setEnabled(row >= 0);
    m_up->setEnabled(row > 0);
    m_down->setEnabled(row >= 0 && row < m_current->count() - 1);
}

void VAToolbarCustomizeDialog::add()
{
    const QListWidgetItem* chosen = m_allowed->currentItem();
    if (!chosen)
        return;
    // After the toolbar's chosen item, else at the end.
    const int row = m_current->currentRow();
    // With row 1 chosen the new item goes to index 2; with none chosen, -1 appends.
    const int index = row < 0 ? -1 : row + 1;
    if (m_toolbar->insertItemWithItemIdentifier(chosen->data(Qt::UserRole).toString(), index)) {
        reload();
        // reload has restored the old row, so the new item is chosen here. The next Add then goes
        // after it, and a series keeps its order.
        m_current->setCurrentRow(index < 0 ? m_current->count() - 1 : index);
    }
}

void VAToolbarCustomizeDialog::remove()
{
    const int row = m_current->currentRow();
    if (row < 0)
        return;
    m_toolbar->removeItemAtIndex(row);
    // The row number is kept, so the item that moved up is chosen and Remove can be pressed again.
    reload();
}

void VAToolbarCustomizeDialog::move(int by)
{
    const int row = m_current->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= m_current->count())
        return;
    m_toolbar->moveItem(row, to);
    reload();
    // The choice follows the moved item, so repeated clicks carry it further.
    m_current->setCurrentRow(to);
}

// Returns true when the toolbar changed. The row is the place to insert before, counted while a
// dragged item is still in its old place.
bool VAToolbarCustomizeDialog::dropItem(const QMimeData* data, QListWidget* list, int row)
{
    if (!data || !data->hasFormat(VAToolbarItemMimeType))
        return false;
    const QString identifier = QString::fromUtf8(data->data(VAToolbarItemMimeType));
    bool fromToolbar = false;
    // A missing format gives empty data, which does not convert, so fromToolbar stays false for
    // available items.
    const int from = data->data(VAToolbarItemIndexMimeType).toInt(&fromToolbar);
    const int count = int(m_toolbar->items().size());
    bool changed = false;
    int chosen = -1;
    if (list == m_allowed) {
        // Dragged off the toolbar: removed.
        if (fromToolbar && from >= 0 && from < count) {
            m_toolbar->removeItemAtIndex(from);
            changed = true;
        }
    } else if (fromToolbar) {
        // Rows below the one taken move up once it is gone.
        const int to = std::clamp(row > from ? row - 1 : row, 0, count - 1);
        // With 4 items, row 0 dropped before row 3 ends at 2. Row 1 dropped at 1 or 2 stays where
        // it is, so the toolbar is not rebuilt for nothing.
        if (from >= 0 && from < count && to != from) {
            m_toolbar->moveItem(from, to);
            changed = true;
            chosen = to;
        }
    } else {
        // A drop past the last row, or on none, appends.
        const int at = row < 0 || row >= count ? -1 : row;
        if (m_toolbar->insertItemWithItemIdentifier(identifier, at)) {
            changed = true;
            // count was taken before the insertion, so it is the index of an appended item.
            chosen = at < 0 ? count : at;
        }
    }
    // The lists still match the toolbar, so they keep their rows and choices.
    if (!changed)
        return false;
    reload();
    if (chosen >= 0)
        m_current->setCurrentRow(chosen);
    return true;
}

void VAToolbarCustomizeDialog::useDefaults()
{
    // Replaces the items in one go, with a single save when autosaving is on; the display and size
    // modes stay as they are.
    if (VAToolbarDelegate* delegate = m_toolbar->delegate())
        m_toolbar->setItemIdentifiers(delegate->toolbarDefaultItemIdentifiers(m_toolbar));
    reload();
}
