#pragma once
// The font of a text size as the view settings store it, in sizes where 12 is
// the ordinary text of a view (the default of every view's setting). The
// font keeps that proportion to the application's own font, so the default
// looks like the rest of the desktop and other sizes scale from it.

#include <QFont>

QFont HCSystemFontOfSize(double size);
