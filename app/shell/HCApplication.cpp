#include "HCApplication.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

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
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* field = qobject_cast<QLineEdit*>(watched);
        // A line editor would first move the selection's end a word back and
        // then remove the selection: a name selected whole for a rename kept
        // only its extension.
        if (field && !field->isReadOnly() && field->hasSelectedText() && key->matches(QKeySequence::DeleteStartOfWord)) {
            field->del();
            return true;
        }
    }
    return Application::eventFilter(watched, event);
}
