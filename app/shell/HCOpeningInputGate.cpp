/*
 * Filters the whole application's events and swallows user input meant for windows that were
 * already open when the gate was made. The target of each input event is traced to its top-level
 * window and looked up in the set collected by the constructor. A mouse press that is swallowed
 * brings the opening window to the front instead.
 */
#include "HCOpeningInputGate.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QShortcut>
#include <QWidget>
#include <QWindow>

namespace {
// Marks the widget itself, so that the static activeOpeningWindow can recognise it without a gate
// at hand.
const char kOpeningWindowProperty[] = "HCOpeningWindow";

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}
}  // namespace

HCOpeningInputGate::HCOpeningInputGate(QWidget* opening) : m_opening(opening)
{
    opening->setProperty(kOpeningWindowProperty, true);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == opening)
            continue;
        m_gated.insert(window);
        // A window made later may take the place of one that went.
        connect(window, &QObject::destroyed, this, [this, window] { m_gated.remove(window); });
    }
    qApp->installEventFilter(this);
}

HCOpeningInputGate::~HCOpeningInputGate()
{
    // The gate may be destroyed after the application object, when qApp is null.
    if (qApp)
        qApp->removeEventFilter(this);
}

QWidget* HCOpeningInputGate::activeOpeningWindow()
{
    QWidget* active = QApplication::activeWindow();
    return active && active->property(kOpeningWindowProperty).toBool() ? active : nullptr;
}

QWidget* HCOpeningInputGate::windowOf(QObject* object)
{
    if (auto* widget = qobject_cast<QWidget*>(object))
        return widget->window();
    if (auto* shortcut = qobject_cast<QShortcut*>(object)) {
        auto* owner = qobject_cast<QWidget*>(shortcut->parent());
        return owner ? owner->window() : nullptr;
    }
    if (auto* action = qobject_cast<QAction*>(object)) {
        // An action can sit in several menus and toolbars; the first widget among them decides its
        // window.
        for (QObject* shown : action->associatedObjects())
            if (auto* widget = qobject_cast<QWidget*>(shown))
                return widget->window();
        return nullptr;
    }
    // Input reaches the native QWindow before its widget, so it is mapped back to the widget that
    // owns the handle.
    if (auto* window = qobject_cast<QWindow*>(object))
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->windowHandle() == window)
                return top;
    return nullptr;
}

// Where windowOf finds nothing, a QWindow without a widget behind it is let through, while a
// shortcut or action is held back.
bool HCOpeningInputGate::isGated(QObject* object) const
{
    const QWidget* window = windowOf(object);
    // A shortcut of no window (the application's own) waits as well.
    if (!window)
        return !qobject_cast<QWindow*>(object) && !qobject_cast<QWidget*>(object);
    return m_gated.contains(window);
}

void HCOpeningInputGate::bringOpeningForward() const
{
    // The pointer turns null by itself once the opening window is deleted.
    if (!m_opening)
        return;
    m_opening->raise();
    m_opening->activateWindow();
}

bool HCOpeningInputGate::eventFilter(QObject* watched, QEvent* event)
{
    // A close request is not input: it goes through.
    if (!isUserInput(event->type()) || !isGated(watched))
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::NonClientAreaMouseButtonPress)
        bringOpeningForward();
    event->ignore();
    // Returning true ends delivery here; the watched object does not see the event.
    return true;
}
