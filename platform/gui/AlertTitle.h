#pragma once
// An alert's title whole in its title bar. A message box leaves 50 pixels
// beside its title, measured in a plain font; a window manager draws the
// title in its own, often bold, beside an icon and two to four buttons, and
// cuts it short there ("Delete file(s) in arch").

class QMessageBox;

namespace AlertTitle {

// Widens the box for its whole window title, up to three quarters of its
// screen. Call it last: setting the box's texts or icon lays it out anew.
void makeRoomForWholeTitle(QMessageBox& box);

}  // namespace AlertTitle
