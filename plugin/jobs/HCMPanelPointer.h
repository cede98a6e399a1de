#pragma once
// The pointer as the display server has it at this moment: where it is and
// whether a button is held. A window manager moves a window that the user
// drags by its frame while holding the pointer itself, so the application
// sees no press of its own; only the server knows the button is down.

#include <QPoint>

#include <functional>

class QWindow;

namespace HCMPanelPointer {

struct State {
    QPoint position;
    bool buttonHeld = false;
};

// Asks the X server when the application runs on one; elsewhere, what the
// toolkit knows. `window` is any window of the application (may be null).
State query(const QWindow* window);

// What the panel asks; replaceable, so that tests can move it as the user
// and as the window manager do.
std::function<State(const QWindow*)>& stateFunction();

}  // namespace HCMPanelPointer
