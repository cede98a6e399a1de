/*
 * Names the line-break modes and maps them to Qt's elide modes.
 */
#pragma once
// Line-break modes of the text cells, numbered as stored settings and callers
// know them.

#include <Qt>

enum VALineBreakMode : int {
    VALineBreakByWordWrapping = 0,
    VALineBreakByCharWrapping = 1,
    VALineBreakByClipping = 2,
    VALineBreakByTruncatingHead = 3,
    VALineBreakByTruncatingTail = 4,
    VALineBreakByTruncatingMiddle = 5,
};

inline bool VAIsTruncatingLineBreakMode(int mode)
{
    // Relies on the three truncating modes being numbered consecutively, 3 to 5.
    return mode >= VALineBreakByTruncatingHead && mode <= VALineBreakByTruncatingMiddle;
}

inline Qt::TextElideMode VAElideModeForLineBreakMode(int mode)
{
    switch (mode) {
    case VALineBreakByTruncatingHead: return Qt::ElideLeft;
    case VALineBreakByTruncatingTail: return Qt::ElideRight;
    case VALineBreakByTruncatingMiddle: return Qt::ElideMiddle;
    // Wrapping, clipping and unknown numbers get no ellipsis.
    default: return Qt::ElideNone;
    }
}
