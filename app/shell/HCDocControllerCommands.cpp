// The application commands of the controller: preferences, about box, and
// which of its menu items are offered.
#include "HCDocController.h"

#include "Application.h"
#include "HCAboutBoxController.h"
#include "HCPrefsWinController.h"
#include "HCViewPrefsWinController.h"

#include <QAction>

HCPrefsWinController* HCDocController::prefsWinController() const
{
    return m_prefsWinController;
}

HCAboutBoxController* HCDocController::aboutBoxController() const
{
    return m_aboutBoxController;
}

void HCDocController::showPrefsAction(QObject* /*sender*/)
{
    if (!m_prefsWinController)
        m_prefsWinController = new HCPrefsWinController(preferences(), this);
    m_prefsWinController->showWindow();
}

void HCDocController::showAboutBox(QObject* /*sender*/)
{
    if (!m_aboutBoxController)
        m_aboutBoxController = new HCAboutBoxController(this);
    m_aboutBoxController->showWindow();
}

bool HCDocController::validateMenuItem(QAction* item)
{
    const int tag = menuTag(item);
    if (tag >= 26002 && tag <= 26004)
        return !m_isCompressing;
    if (tag == 29001) {
        item->setText(HCViewPrefsWinController::toggleItemTitle(m_viewPrefsWinController
                                                                && m_viewPrefsWinController->isVisible()));
        return true;
    }
    Application* app = Application::instance();
    return !app || !app->modalWindow();
}
