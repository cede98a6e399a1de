#include "HCApplication.h"

#include <QCoreApplication>
#include <QKeyEvent>

HCApplication::HCApplication(QObject* parent)
    : Application(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool HCApplication::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override keeps the shortcut map away from the key, so
        // the focus widget gets it as an ordinary key press.
        if (key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier)) {
            key->accept();
            return true;
        }
    }
    return Application::eventFilter(watched, event);
}
