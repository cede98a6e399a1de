#pragma once
// Qt widgets have no target; a control's target is recorded on the widget so
// that toolbar items can validate through it. The standard input widgets are
// controls, and any widget given a target (even none) becomes one.

#include <QObject>
#include <QWidget>

void VASetControlTarget(QWidget* control, QObject* target);
QObject* VAControlTarget(const QWidget* control);
bool VAIsControl(const QWidget* widget);
