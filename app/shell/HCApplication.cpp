#include "HCApplication.h"

#include "HCOpeningInputGate.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

namespace {
// The menu item whose shortcut the key is, when that item is Quit.
QAction* quitActionFor(const QKeyEvent* key)
{
    const QKeySequence pressed(key->keyCombination());
    for (QWidget* window : QApplication::topLevelWidgets())
        for (QAction* action : window->findChildren<QAction*>())
            if (action->property("selector").toByteArray() == "terminate" && action->shortcut() == pressed)
                return action;
    return nullptr;
}
}  // namespace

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
        QWidget* question = QApplication::activeModalWidget();
        if (!question || question->windowModality() != Qt::ApplicationModal)
            question = HCOpeningInputGate::activeOpeningWindow();
        if (question && key->modifiers() != Qt::NoModifier)
            if (QAction* quit = quitActionFor(key)) {
                quitFromQuestion(question, quit);
                return true;
            }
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

void HCApplication::quitFromQuestion(QWidget* question, QAction* quit)
{
    // Escape gives the answer of the question's Cancel button (a dialog's
    // rejection); the quit follows once the question's own loop has ended.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(question, &escape);
    QMetaObject::invokeMethod(this, [quit = QPointer<QAction>(quit)] {
        if (quit)
            quit->trigger();
    }, Qt::QueuedConnection);
}
