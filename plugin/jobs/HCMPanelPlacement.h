#pragma once
// Where the progress panel goes and how tall it may be: where the user left
// it, but always with its whole frame on a screen that is there, within the
// part of it that panels and docks leave free; and which of its moves were
// the user's.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

namespace HCMPanelPlacement {

// The free area of the screen that holds a point (the primary screen's
// when no screen holds it; empty without screens). Replaceable, so that
// tests can give the panel a smaller display.
std::function<QRect(const QPoint&)>& freeAreaFunction();

// Where a panel's frame goes, and how tall its content may be there.
struct Fit {
    QPoint frame;  // the frame's top-left corner
    int contentHeight = 1;
};

// A panel whose frame wants its top-left corner at `wanted`, whose content
// wants `content` and whose frame adds `margins` around it: the frame goes
// inside the free area of the screen that holds `wanted` (the primary
// screen's when none does), as near `wanted` as it fits there. Content
// taller than that area leaves room for is cut to fit, the panel scrolling
// the rest. A frame wider than the area keeps its left edge inside it.
// Without screens, as wanted.
Fit fit(const QPoint& wanted, const QSize& content, const QMargins& margins);

// Whether a frame found at `frame`, whose client area begins at `client`,
// is `place` off by the frame's own margins. An X11 window manager that
// decorates a window places it so for a while when asked to map or resize
// it before the toolkit has learnt the decoration: with the client where
// the frame was asked to be (or the frame where the client was). Such a
// move is not the user's.
bool offByFrameMargins(const QPoint& frame, const QPoint& client, const QPoint& place);

}  // namespace HCMPanelPlacement
