#include "VAToolbar.h"

#include "VAToolbarItem.h"

#include <QPainter>

const QString VAToolbarSeparatorItemIdentifier = QStringLiteral("VAToolbarSeparatorItem");
const QString VAToolbarSpaceItemIdentifier = QStringLiteral("VAToolbarSpaceItem");
const QString VAToolbarFlexibleSpaceItemIdentifier = QStringLiteral("VAToolbarFlexibleSpaceItem");

namespace {
// Private to the framework: only the delegate hears about visibility.
const QString VAToolbarWillChangeVisibleStatusNotification = QStringLiteral("VAToolbarWillChangeVisibleStatus");
const QString VAToolbarDidChangeVisibleStatusNotification = QStringLiteral("VAToolbarDidChangeVisibleStatus");

VAToolbarItem* makeSpaceItem(const QString& identifier, bool flexible)
{
    auto* item = new VAToolbarItem(identifier);
    auto* space = new QWidget;
    if (flexible)
        space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    else
        space->setFixedWidth(8);
    item->setView(space);
    return item;
}
}  // namespace

VAToolbar::VAToolbar(const QString& identifier, QWidget* parent) : QToolBar(parent), m_identifier(identifier)
{
    setObjectName(identifier);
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
    NotificationCenter::defaultCenter().removeObserver(this);
}

void VAToolbar::setDelegate(VAToolbarDelegate* delegate)
{
    m_delegate = delegate;
    if (delegate && items().isEmpty()) {
        for (const QString& identifier : delegate->toolbarDefaultItemIdentifiers(this))
            insertItemWithItemIdentifier(identifier);
    }
}

VAToolbarItem* VAToolbar::insertItemWithItemIdentifier(const QString& identifier, int index)
{
    VAToolbarItem* item = nullptr;
    if (identifier == VAToolbarSeparatorItemIdentifier) {
        item = new VAToolbarItem(identifier);
        item->setSeparator(true);
    } else if (identifier == VAToolbarSpaceItemIdentifier || identifier == VAToolbarFlexibleSpaceItemIdentifier) {
        item = makeSpaceItem(identifier, identifier == VAToolbarFlexibleSpaceItemIdentifier);
    } else if (auto* d = m_delegate.get()) {
        item = d->toolbarItemForItemIdentifier(this, identifier, true);
    }
    if (!item)
        return nullptr;
    item->setParent(this);
    if (auto* d = m_delegate.get())
        d->toolbarWillAddItem(this, item);
    const QList<QAction*> present = actions();
    if (index < 0 || index >= present.size())
        addAction(item);
    else
        insertAction(present.at(index), item);
    return item;
}

QList<VAToolbarItem*> VAToolbar::items() const
{
    QList<VAToolbarItem*> result;
    for (QAction* action : actions()) {
        if (auto* item = qobject_cast<VAToolbarItem*>(action))
            result.append(item);
    }
    return result;
}

void VAToolbar::validateVisibleItems()
{
    for (VAToolbarItem* item : items()) {
        if (item->isVisible())
            item->validate();
    }
}

void VAToolbar::setDisplayMode(DisplayMode mode)
{
    m_displayMode = mode;
    switch (mode) {
    case DisplayModeIconAndLabel: setToolButtonStyle(Qt::ToolButtonTextUnderIcon); break;
    case DisplayModeIconOnly: setToolButtonStyle(Qt::ToolButtonIconOnly); break;
    case DisplayModeLabelOnly: setToolButtonStyle(Qt::ToolButtonTextOnly); break;
    case DisplayModeDefault: setToolButtonStyle(Qt::ToolButtonFollowStyle); break;
    }
}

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
    QToolBar::paintEvent(event);
    if (!m_showsBaseline)
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);
}
