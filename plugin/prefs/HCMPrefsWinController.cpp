#include "HCMPrefsWinController.h"

#include "HCMCocoaController.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

namespace hcm {

HCPrefsWinController::HCPrefsWinController(HCMCocoaController* controller, QObject* parent)
    : ::HCPrefsWinController(controller->preferences(), parent)
    , m_controller(controller)
{
}

HCPrefsWinController::~HCPrefsWinController() = default;

void HCPrefsWinController::setNewWindow()
{
    QDialog* panel = window();
    if (!m_shownBefore) {
        panel->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        panel->installEventFilter(this);
        m_shownBefore = true;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            panel->move(screen->availableGeometry().center() - panel->rect().center());
        showTabWithIndex(GeneralPane);
        return;
    }
    if (m_windowFrame.isValid())
        panel->move(m_windowFrame.topLeft());
    showTabWithIndex(m_pane);
}

void HCPrefsWinController::refreshIconsAction()
{
    if (m_controller)
        m_controller->refreshIcons();
}

bool HCPrefsWinController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window() && event->type() == QEvent::Close)
        windowWillClose();
    return ::HCPrefsWinController::eventFilter(watched, event);
}

void HCPrefsWinController::windowWillClose()
{
    m_windowFrame = window()->geometry();
    m_pane = selectedPane();
}

}  // namespace hcm
