#pragma once
// The cell of the archive window's column view.

#include "VABrowserCell.h"

class HCBrowserCell : public VABrowserCell {
    Q_OBJECT
public:
    using VABrowserCell::VABrowserCell;
};
