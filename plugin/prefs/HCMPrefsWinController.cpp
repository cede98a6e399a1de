/*
 * Adapts the application's preferences window for use inside a host and remembers its state
 * between showings. setNewWindow prepares the panel and either centres it or restores position,
 * pane and toolbar. The event filter it installs calls windowWillClose, which saves the values
 * that the next setNewWindow reads. They live in the object only and are lost with it.
 */
#include "HCMPrefsWinController.h"

#include "HCMCocoaController.h"
#include "VAToolbar.h"

#include <QBoxLayout>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

namespace hcm {

// The controller must not be null: the base class is built from its preferences.
HCPrefsWinController::HCPrefsWinController(HCMCocoaController* controller, QObject* parent)
    : ::HCPrefsWinController(controller->preferences(), parent)
    , m_controller(controller)
{
    setUpdater(controller->updater());
}

HCPrefsWinController::~HCPrefsWinController() = default;

void HCPrefsWinController::setNewWindow()
{
    QDialog* panel = window();
    if (!m_refreshButton) {
        // The plug-in's page of the General pane gets the cache's button.
        if (auto* layout = panel->findChild<QVBoxLayout*>(QStringLiteral("generalCMLayout"))) {
            m_refreshButton = new QPushButton(tr("Refresh Icons"), panel);
            m_refreshButton->setObjectName(QStringLiteral("refreshIconsButton"));
            m_refreshButton->setToolTip(tr("Makes the icons of the menus anew from the icon theme."));
            // Index count() - 1 puts the button before the layout's last item, which stays at the
            // end.
            layout->insertWidget(layout->count() - 1, m_refreshButton, 0, Qt::AlignLeft);
            connect(m_refreshButton, &QPushButton::clicked, this, [this] { refreshIconsAction(); });
        }
        panel->installEventFilter(this);
    }
    // A floating panel above the file manager's windows.
    if (!(panel->windowFlags() & Qt::WindowStaysOnTopHint))
        panel->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (!m_shownBefore) {
        m_shownBefore = true;
        m_toolbarVisible = true;
        showTabWithIndex(GeneralPane);
        // On a 1920x1040 area at the origin, a 600x400 panel goes to (959 - 299, 519 - 199) =
        // (660, 320).
        if (QScreen* screen = QGuiApplication::primaryScreen())
            panel->move(screen->availableGeometry().center() - panel->rect().center());
        return;
    }
    // Where, as and on the pane it was when it closed.
    if (toolbar())
        toolbar()->setVisible(m_toolbarVisible);
    // Only the position is restored below, not the size; the frame is invalid until a first close
    // or hide.
    showTabWithIndex(m_pane);
    if (m_windowFrame.isValid())
        panel->move(m_windowFrame.topLeft());
}

void HCPrefsWinController::refreshIconsAction()
{
    if (m_controller)
        m_controller->refreshIcons();
}

bool HCPrefsWinController::eventFilter(QObject* watched, QEvent* event)
{
    // Either event may end a showing. When both arrive, the later save overwrites the earlier one.
    // The event is still passed on.
    if (watched == window() && (event->type() == QEvent::Close || event->type() == QEvent::Hide))
        windowWillClose();
    return ::HCPrefsWinController::eventFilter(watched, event);
}

void HCPrefsWinController::windowWillClose()
{
    m_windowFrame = QRect(window()->pos(), window()->size());
    m_pane = selectedPane();
    // A window without a toolbar counts as having it visible.
    m_toolbarVisible = !toolbar() || toolbar()->isVisible();
}

}  // namespace hcm
