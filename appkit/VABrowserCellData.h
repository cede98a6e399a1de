#pragma once
// What one row of a browser column shows. The browser makes one per row the
// first time the row is needed and lets the delegate fill it; cell classes
// that need more per row make a subclass (see VABrowserCell::makeCellData).

#include <QFont>
#include <QPixmap>
#include <QString>

#include <optional>

class VABrowserCellData {
public:
    virtual ~VABrowserCellData() = default;

    QString stringValue;
    QPixmap image;
    std::optional<QFont> font;
    bool leaf = false;
    bool enabled = true;
    // The look of a folder that a drag rests on; the column sets it.
    bool dragHighlighted = false;
};
