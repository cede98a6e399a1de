/*
 * Stores a control's target in a dynamic property of the widget, which the other two functions
 * read back.
 */
#include "VAControlTarget.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>

namespace {
constexpr const char* kTargetProperty = "VAControlTarget";
}

void VASetControlTarget(QWidget* control, QObject* target)
{
    // The QPointer turns null when the target is destroyed, so a stale target reads as none.
    control->setProperty(kTargetProperty, QVariant::fromValue(QPointer<QObject>(target)));
}

QObject* VAControlTarget(const QWidget* control)
{
    return control->property(kTargetProperty).value<QPointer<QObject>>().data();
}

bool VAIsControl(const QWidget* widget)
{
    // A stored null target still makes the property valid.
    return widget->property(kTargetProperty).isValid() || qobject_cast<const QAbstractButton*>(widget)
        || qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
        || qobject_cast<const QComboBox*>(widget) || qobject_cast<const QLineEdit*>(widget);
}
