/*
 * Creates a window on demand and turns its close event into the end of the controller. Closes by
 * the user and by the program both reach eventFilter(), which may refuse the first kind, and then
 * windowClosing(), which leaves the document, closes it if no window remains and schedules
 * deletion. A controller without a loaded window skips the event.
 */
#include "WindowController.h"

#include "Document.h"

#include <QCloseEvent>
#include <QMainWindow>

WindowController::WindowController(QObject* parent)
    : QObject(parent)
{
}

WindowController::~WindowController()
{
    delete m_window.data();
}

QWidget* WindowController::window()
{
    if (!m_window) {
        m_window = loadWindow();
        if (m_window)
            m_window->installEventFilter(this);
    }
    return m_window;
}

QWidget* WindowController::loadWindow()
{
    return new QMainWindow;
}

void WindowController::showWindow()
{
    if (QWidget* w = window()) {
        w->show();
        w->raise();
        w->activateWindow();
    }
}

void WindowController::performClose(QObject*)
{
    if (QWidget* w = window())
        w->close();
}

void WindowController::close()
{
    if (m_closed)
        return;
    if (!m_window) {
        windowClosing();
        return;
    }
    m_closingWithoutAsking = true;
    m_window->close();
    // The controller still exists here, as windowClosing() only schedules its deletion.
    m_closingWithoutAsking = false;
}

bool WindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::WindowActivate)
        windowDidBecomeKey();
    if (watched == m_window && event->type() == QEvent::Close && !m_closed) {
        if (!m_closingWithoutAsking && !windowShouldClose()) {
            // Ignoring the event keeps the window open, and returning true keeps it from the
            // window's own handler.
            event->ignore();
            return true;
        }
        event->accept();
        windowClosing();
        return false;
    }
    return QObject::eventFilter(watched, event);
}

void WindowController::windowClosing()
{
    // Set first, so a close() called from windowWillClose() returns at once.
    m_closed = true;
    Document* document = m_document;
    if (document)
        document->removeWindowController(this);
    windowWillClose();
    // The controller may have closed its document already while the window
    // went: a document is closed once.
    if (document && document->windowControllers().isEmpty() && !document->isClosed())
        document->close();
    if (m_window)
        m_window->hide();
    // The window's close event may still be on the stack, and deleting the controller deletes the
    // window.
    deleteLater();
}
