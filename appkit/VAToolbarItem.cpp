/*
 * Puts a caller's view into a toolbar by way of a holder widget, and asks targets whether items
 * are enabled. The toolbar calls createWidget(), which wraps the view in a holder with a label and
 * a text button. Setters that change the look emit appearanceChanged, and the constructor's
 * connection then makes each holder read the item's state again. Because a widget deletes its
 * children, both deleteWidget() and the destructor take the view out of the holder before the
 * holder goes.
 */
#include "VAToolbarItem.h"

#include "VAControlTarget.h"

#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The toolbar's widget for an item with a view: the view over its label, or
// a text button standing for the item.
class VAToolbarItemHolder : public QWidget {
public:
    // Becoming a child of this holder takes the view out of any holder that showed it before,
    // since a widget has one parent. refresh() comes last because it uses the label and the button
    // made here.
    VAToolbarItemHolder(VAToolbarItem* item, QWidget* parent) : QWidget(parent), m_item(item)
    {
        setObjectName(QStringLiteral("VAToolbarItemHolder"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(2, 0, 2, 0);
        layout->setSpacing(1);
        m_label = new QLabel(this);
        m_label->setAlignment(Qt::AlignHCenter);
        QFont small = m_label->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        m_label->setFont(small);
        m_textButton = new QToolButton(this);
        m_textButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
        m_textButton->setFocusPolicy(Qt::NoFocus);
        // The form is looked up at the click, so a replaced one is triggered correctly. A form
        // with a menu is passed over: refresh() gives the button that menu with InstantPopup, and
        // the press opens it.
        QObject::connect(m_textButton, &QToolButton::clicked, this, [this] {
            if (QAction* form = m_item->menuFormRepresentation(); form && !form->menu())
                form->trigger();
        });
        if (QWidget* view = item->view()) {
            view->setParent(this);
            layout->addWidget(view, 0, Qt::AlignHCenter);
        }
        layout->addWidget(m_label);
        layout->addWidget(m_textButton, 0, Qt::AlignHCenter);
        refresh();
    }

    // Lets the view go before the holder does: the view is not the toolbar's.
    void releaseView()
    {
        // Finds the view by elimination, as the direct child that is neither label nor button. The
        // item's view() would not do, since setView() may have replaced it after this holder was
        // made.
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child != m_label && child != m_textButton) {
                // Without a parent the view counts as a window of its own, so it must be hidden.
                child->hide();
                child->setParent(nullptr);
            }
        }
    }

    void refresh()
    {
        using P = VAToolbarItem::Presentation;
        const P presentation = m_item->presentation();
        QWidget* view = m_item->view();
        QAction* form = m_item->menuFormRepresentation();
        const bool textOnly = presentation == P::LabelOnly;
        // The view may sit in another holder by now; only the holder that has it may change its
        // visibility.
        if (view && view->parent() == this)
            view->setVisible(!textOnly);
        m_label->setText(m_item->label());
        m_label->setVisible(presentation == P::IconAndLabel && !m_item->label().isEmpty());
        m_textButton->setVisible(textOnly && form);
        // Without a form the button keeps its old text and menu, which does not show because it
        // was just hidden.
        if (form) {
            m_textButton->setText(form->text());
            m_textButton->setEnabled(form->isEnabled());
            m_textButton->setMenu(form->menu());
            m_textButton->setPopupMode(form->menu() ? QToolButton::InstantPopup : QToolButton::DelayedPopup);
        }
        // Nothing to stand for the item in text mode: it takes no room.
        setVisible(!(textOnly && !form));
    }

private:
    VAToolbarItem* m_item;
    QLabel* m_label = nullptr;
    QToolButton* m_textButton = nullptr;
};

}  // namespace

VAToolbarItem::VAToolbarItem(const QString& itemIdentifier, QObject* parent)
    : QWidgetAction(parent), m_identifier(itemIdentifier)
{
    // An item can have several holders, one for each toolbar widget made for it. The cast is a
    // dynamic_cast because the holder class has no Q_OBJECT, which qobject_cast needs.
    connect(this, &VAToolbarItem::appearanceChanged, this, [this] {
        for (QWidget* widget : createdWidgets())
            if (auto* holder = dynamic_cast<VAToolbarItemHolder*>(widget))
                holder->refresh();
    });
}

VAToolbarItem::~VAToolbarItem()
{
    // The base class deletes the holders without asking us: save the view.
    for (QWidget* widget : createdWidgets())
        if (auto* holder = dynamic_cast<VAToolbarItemHolder*>(widget))
            holder->releaseView();
    // m_view turns null if the view was deleted elsewhere, and deleting null does nothing.
    if (m_ownsView)
        delete m_view.data();
}

// The label is the action's own text, so it also serves as palette label while none is set.
void VAToolbarItem::setLabel(const QString& label)
{
    setText(label);
    emit appearanceChanged();
}

// A holder picks up the view when it is constructed, so set the view before the toolbar makes its
// widget. An owned view is deleted when another replaces it; passing the same view again only
// updates the ownership flag.
void VAToolbarItem::setView(QWidget* view, bool owned)
{
    if (m_ownsView && m_view != view)
        delete m_view.data();
    m_view = view;
    m_ownsView = owned;
}

void VAToolbarItem::setMenuFormRepresentation(QAction* action)
{
    if (m_menuForm == action)
        return;
    // Otherwise changes of the old form would go on refreshing this item's holders.
    if (m_menuForm)
        disconnect(m_menuForm, nullptr, this, nullptr);
    m_menuForm = action;
    if (action)
        connect(action, &QAction::changed, this, &VAToolbarItem::appearanceChanged);
    emit appearanceChanged();
}

void VAToolbarItem::setPresentation(Presentation presentation)
{
    if (m_presentation == presentation)
        return;
    m_presentation = presentation;
    emit appearanceChanged();
}

QWidget* VAToolbarItem::createWidget(QWidget* parent)
{
    // Items without a view are plain tool buttons made by the toolbar.
    if (!m_view)
        return nullptr;
    return new VAToolbarItemHolder(this, parent);
}

void VAToolbarItem::deleteWidget(QWidget* widget)
{
    if (auto* holder = dynamic_cast<VAToolbarItemHolder*>(widget))
        holder->releaseView();
    QWidgetAction::deleteWidget(widget);
}

void VAToolbarItem::validate()
{
    QWidget* control = view();
    // The return below applies even when the control's target does not implement the validation
    // interface: the item's own target is not asked then.
    if (control && VAIsControl(control)) {
        // The control's target decides alone; without one the view keeps its state.
        if (auto* validation = dynamic_cast<VAToolbarItemValidation*>(VAControlTarget(control)))
            validation->validateViewInToolbarItem(this);
        return;
    }
    validateThroughTarget();
}

void VAToolbarItem::validateThroughTarget()
{
    if (auto* validation = dynamic_cast<VAToolbarItemValidation*>(m_target.data())) {
        // The condition tests whether there is an answer, not what it says: an optional holding
        // false gets in and disables the item, while nullopt leaves it alone.
        if (const auto enabled = validation->validateToolbarItem(this))
            setEnabled(*enabled);
    }
}
