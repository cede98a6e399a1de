#pragma once
// The archive window's view-option panes: a stacked widget whose page 0
// holds the icon view's options, page 1 the list view's and page 2 the
// search table's. Every choice of several cells is a button group whose ids
// are the cells' tags; every text-size pop-up carries its tag as item data.
// The widgets belong to the stacked widget; this only names them.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>

struct HCViewPrefsPanes {
    QPointer<QStackedWidget> viewPrefsTabView;

    QButtonGroup* iconsAllWindowsMatrix = nullptr;
    QLabel* iconsIconSizeTextField = nullptr;
    QSlider* iconsIconSizeSlider = nullptr;
    QComboBox* iconsTextSizeButton = nullptr;
    QButtonGroup* iconsLabelPositionMatrix = nullptr;
    QButtonGroup* iconsBackgroundMatrix = nullptr;
    QPushButton* iconsBackgroundColorWell = nullptr;
    QPushButton* iconsBackgroundPictureButton = nullptr;

    QButtonGroup* listAllWindowsMatrix = nullptr;
    QCheckBox* listIconShownCheckBox = nullptr;
    QButtonGroup* listIconSizeMatrix = nullptr;
    QComboBox* listTextSizeButton = nullptr;
    QCheckBox* listUseAlternatingButton = nullptr;
    // Where the list's column check boxes go (made per document type).
    QWidget* listColumnsArea = nullptr;

    QButtonGroup* tableAllWindowsMatrix = nullptr;
    QCheckBox* tableIconShownCheckBox = nullptr;
    QButtonGroup* tableIconSizeMatrix = nullptr;
    QComboBox* tableTextSizeButton = nullptr;
    QCheckBox* tableUseAlternatingButton = nullptr;

    // Builds the three panes into a new stacked widget.
    static HCViewPrefsPanes make();
    // A text-size pop-up with the sizes the views offer.
    static QComboBox* makeTextSizeButton(QWidget* parent);
    // Selects the item whose size is exactly the value, or none.
    static void selectTextSize(QComboBox* button, double size);
    // Selects the cell with the tag, or no cell when none has it.
    static void selectCell(QButtonGroup* matrix, int tag);
    // The colour well shows its colour as the button's face.
    static void showColour(QPushButton* well, const QColor& colour);
};
