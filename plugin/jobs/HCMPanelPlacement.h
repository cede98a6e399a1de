#pragma once
// Where the progress panel goes: where the user left it, but always on a
// screen that is there, within the part of it that panels and docks leave
// free.

#include <QPoint>
#include <QSize>

namespace HCMPanelPlacement {

// The top-left corner of a window frame of `size` that wants to be at
// `wanted`: `wanted` itself when the frame fits there on the screen that
// holds that point, else the nearest place inside that screen's free area
// (the primary screen's when no screen holds the point). A frame larger
// than the area keeps its top-left corner inside it.
QPoint onScreen(const QPoint& wanted, const QSize& size);

}  // namespace HCMPanelPlacement
