#include "VAToolbarItem.h"

#include "VAControlTarget.h"

VAToolbarItem::VAToolbarItem(const QString& itemIdentifier, QObject* parent)
    : QWidgetAction(parent), m_identifier(itemIdentifier)
{
}

void VAToolbarItem::validate()
{
    QWidget* control = view();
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
        if (const auto enabled = validation->validateToolbarItem(this))
            setEnabled(*enabled);
    }
}
