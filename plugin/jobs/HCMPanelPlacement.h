#pragma once
// Where the progress panel goes: where the user left it, but always on a
// screen that is there, within the part of it that panels and docks leave
// free; and which of its moves were the user's.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

namespace HCMPanelPlacement {

// The free area of the screen that holds a point (the primary screen's
// when no screen holds it; empty without screens). Replaceable, so that
// tests can give the panel a smaller display.
std::function<QRect(const QPoint&)>& freeAreaFunction();

// The top-left corner of a window frame of `size` that wants to be at
// `wanted`: `wanted` itself when the frame fits there on the screen that
// holds that point, else the nearest place inside that screen's free area
// (the primary screen's when no screen holds the point). A frame larger
// than the area keeps its top-left corner inside it.
QPoint onScreen(const QPoint& wanted, const QSize& size);

// Whether a frame found at `frame`, whose client area begins at `client`,
// is `place` off by the frame's own margins. An X11 window manager that
// decorates a window places it so for a while when asked to map or resize
// it before the toolkit has learnt the decoration: with the client where
// the frame was asked to be (or the frame where the client was). Such a
// move is not the user's.
bool offByFrameMargins(const QPoint& frame, const QPoint& client, const QPoint& place);

}  // namespace HCMPanelPlacement
