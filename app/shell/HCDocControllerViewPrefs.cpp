// The view-options command.
#include "HCDocController.h"

#include "HCViewPrefsWinController.h"

void HCDocController::toggleViewPrefsAction(QObject*)
{
    if (!m_viewPrefsWinController)
        m_viewPrefsWinController = new HCViewPrefsWinController(this);
    // Current visibility decides, not the last command, so a window closed by other means is shown
    // again next time.
    if (m_viewPrefsWinController->isVisible())
        m_viewPrefsWinController->close();
    else
        m_viewPrefsWinController->showWindow();
}
