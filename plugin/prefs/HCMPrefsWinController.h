#pragma once
// The application's preferences window as the plug-in shows it: a floating
// panel made anew at each showing, which reopens where, as and on the pane
// it was closed while the host runs; its own pane heights; a button that
// rebuilds the plug-in's icon cache. The application has a class of the
// same name; this one lives in the namespace hcm.

#include "HCPrefsWinController.h"

#include <QRect>

class HCMCocoaController;
class QPushButton;

namespace hcm {

class HCPrefsWinController : public ::HCPrefsWinController {
    Q_OBJECT
public:
    // initWithAppController: the plug-in's controller and its preferences.
    explicit HCPrefsWinController(HCMCocoaController* controller, QObject* parent = nullptr);
    ~HCPrefsWinController() override;

    HCMCocoaController* controller() const { return m_controller; }
    // Makes the window a new floating panel from the remembered frame,
    // toolbar state and pane.
    void setNewWindow();
    void refreshIconsAction();
    QPushButton* refreshIconsButton() const { return m_refreshButton; }
    QRect windowFrame() const { return m_windowFrame; }
    bool isToolbarVisible() const { return m_toolbarVisible; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowWillClose();

    HCMCocoaController* m_controller;
    QPushButton* m_refreshButton = nullptr;
    QRect m_windowFrame;
    bool m_toolbarVisible = true;
    bool m_shownBefore = false;
    int m_pane = 0;
};

}  // namespace hcm
