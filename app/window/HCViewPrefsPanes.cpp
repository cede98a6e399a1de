/*
 * Builds three settings pages (icons, list, search results) in a stack and returns an object whose
 * members point to the controls. The pages are added in that order, so their stack indexes are 0,
 * 1 and 2. Choices travel as integer tags, used as button ids in the groups and as item data in
 * the text size boxes, and the select functions look these up to show a setting. No signals are
 * connected and no current values are set here; both are left to the caller.
 */
#include "HCViewPrefsPanes.h"

#include "HCViewSettings.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Translations are looked up under this context name; with another name the texts would fall back
// to their source wording.
QString tr(const char* text)
{
    return QCoreApplication::translate("HCViewPrefsPanes", text);
}

// Radio buttons in a row (or a column), grouped with their tags as ids.
QButtonGroup* makeMatrix(QWidget* parent, QBoxLayout* layout, const QList<QPair<QString, int>>& cells)
{
    // A tag must not be -1, which makes QButtonGroup choose an id of its own.
    auto* group = new QButtonGroup(parent);
    for (const auto& [title, tag] : cells) {
        auto* button = new QRadioButton(title, parent);
        group->addButton(button, tag);
        layout->addWidget(button);
    }
    layout->addStretch();
    return group;
}

QButtonGroup* makeAllWindowsMatrix(QWidget* pane, QFormLayout* form)
{
    auto* row = new QVBoxLayout;
    QButtonGroup* group = makeMatrix(pane, row, {{tr("This window only"), HCThisWindowOnlyTag},
                                                 {tr("All windows"), HCAllWindowsTag}});
    form->addRow(tr("Apply to:"), row);
    return group;
}

QButtonGroup* makeIconSizeMatrix(QWidget* pane, QFormLayout* form)
{
    auto* row = new QHBoxLayout;
    QButtonGroup* group = makeMatrix(pane, row, {{tr("16 x 16"), HCSmallIconsTag}, {tr("32 x 32"), HCLargeIconsTag}});
    form->addRow(tr("Icon size:"), row);
    return group;
}

QFormLayout* makeForm(QWidget* pane)
{
    auto* form = new QFormLayout(pane);
    // Without these two settings the growth of the fields and the side of the labels would follow
    // the desktop's style.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return form;
}

}  // namespace

QComboBox* HCViewPrefsPanes::makeTextSizeButton(QWidget* parent)
{
    auto* button = new QComboBox(parent);
    // The item shows the plain size but carries it plus HCTextSizeTagBase; selectTextSize() adds
    // the same base, so the two must change together.
    for (const int size : HCTextSizeChoices())
        button->addItem(QString::number(size), size + HCTextSizeTagBase);
    return button;
}

void HCViewPrefsPanes::selectTextSize(QComboBox* button, double size)
{
    // Only whole sizes can match: 12.0 is looked up as 12 + HCTextSizeTagBase, while 12.5 gives
    // -1. That, like a whole size missing from the list, leaves the box with nothing selected.
    const int found = size == double(int(size)) ? button->findData(int(size) + HCTextSizeTagBase) : -1;
    button->setCurrentIndex(found);
}

void HCViewPrefsPanes::selectCell(QButtonGroup* matrix, int tag)
{
    // A tag that no button has gives nullptr, and the matrix then shows no choice at all.
    if (QAbstractButton* cell = matrix->button(tag)) {
        cell->setChecked(true);
        return;
    }
    // An exclusive group unchecks its last cell only while it is not exclusive.
    matrix->setExclusive(false);
    for (QAbstractButton* cell : matrix->buttons())
        cell->setChecked(false);
    matrix->setExclusive(true);
}

void HCViewPrefsPanes::showColour(QPushButton* well, const QColor& colour)
{
    // An invalid colour is shown as white. The icon size is set to that of the face, as the
    // style's default could shrink it.
    QPixmap face(28, 14);
    face.fill(colour.isValid() ? colour : QColor(Qt::white));
    well->setIcon(face);
    well->setIconSize(face.size());
}

HCViewPrefsPanes HCViewPrefsPanes::make()
{
    HCViewPrefsPanes p;
    // Made without a parent, so the caller has to put the stack into a window or delete it. The
    // pages become its children as they are added.
    p.viewPrefsTabView = new QStackedWidget;
    p.viewPrefsTabView->setObjectName(QStringLiteral("viewPrefsTabView"));

    // Icons.
    auto* icons = new QWidget;
    QFormLayout* form = makeForm(icons);
    p.iconsAllWindowsMatrix = makeAllWindowsMatrix(icons, form);
    p.iconsIconSizeSlider = new QSlider(Qt::Horizontal, icons);
    p.iconsIconSizeSlider->setRange(HCIconsIconSizeMin, HCIconsIconSizeMax);
    p.iconsIconSizeTextField = new QLabel(icons);
    // Reserves room for three digits on each side, so the slider beside it keeps its width when
    // the text goes from two digits to three.
    p.iconsIconSizeTextField->setMinimumWidth(p.iconsIconSizeTextField->fontMetrics().horizontalAdvance("000 x 000"));
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(p.iconsIconSizeSlider, 1);
    sizeRow->addWidget(p.iconsIconSizeTextField);
    form->addRow(tr("Icon size:"), sizeRow);
    p.iconsTextSizeButton = makeTextSizeButton(icons);
    form->addRow(tr("Text size:"), p.iconsTextSizeButton);
    auto* labelRow = new QHBoxLayout;
    // An id less HCLabelPositionTagBase is the position: 0 bottom, 1 top, 2 right, 3 left. The ids
    // carry the meaning, not the order of the cells.
    p.iconsLabelPositionMatrix = makeMatrix(icons, labelRow,
                                            {{tr("Bottom"), HCLabelPositionTagBase},
                                             {tr("Top"), HCLabelPositionTagBase + 1},
                                             {tr("Right"), HCLabelPositionTagBase + 2},
                                             {tr("Left"), HCLabelPositionTagBase + 3}});
    form->addRow(tr("Label position:"), labelRow);
    auto* backgroundColumn = new QVBoxLayout;
    auto* whiteRow = new QHBoxLayout;
    auto* colourRow = new QHBoxLayout;
    auto* pictureRow = new QHBoxLayout;
    // Not made with makeMatrix(), as each choice needs a row of its own with space for a control
    // beside it. The group keeps the three buttons exclusive across the rows.
    p.iconsBackgroundMatrix = new QButtonGroup(icons);
    const QList<std::tuple<QString, int, QHBoxLayout*>> backgrounds{
        {tr("White"), HCBackgroundWhiteTag, whiteRow},
        {tr("Colour"), HCBackgroundColourTag, colourRow},
        {tr("Picture"), HCBackgroundPictureTag, pictureRow}};
    for (const auto& [title, tag, row] : backgrounds) {
        auto* button = new QRadioButton(title, icons);
        p.iconsBackgroundMatrix->addButton(button, tag);
        row->addWidget(button);
        backgroundColumn->addLayout(row);
    }
    p.iconsBackgroundColorWell = new QPushButton(icons);
    p.iconsBackgroundColorWell->setToolTip(tr("Background colour"));
    colourRow->addWidget(p.iconsBackgroundColorWell);
    p.iconsBackgroundPictureButton = new QPushButton(tr("Select..."), icons);
    pictureRow->addWidget(p.iconsBackgroundPictureButton);
    // The stretches come last: added in the loop above, they would stand between the radio buttons
    // and the controls placed beside them.
    for (QHBoxLayout* row : {whiteRow, colourRow, pictureRow})
        row->addStretch();
    form->addRow(tr("Background:"), backgroundColumn);
    p.viewPrefsTabView->addWidget(icons);

    // List.
    auto* list = new QWidget;
    form = makeForm(list);
    p.listAllWindowsMatrix = makeAllWindowsMatrix(list, form);
    p.listIconShownCheckBox = new QCheckBox(tr("Show icons"), list);
    form->addRow(QString(), p.listIconShownCheckBox);
    p.listIconSizeMatrix = makeIconSizeMatrix(list, form);
    p.listTextSizeButton = makeTextSizeButton(list);
    form->addRow(tr("Text size:"), p.listTextSizeButton);
    p.listUseAlternatingButton = new QCheckBox(tr("Use alternating row colours"), list);
    form->addRow(QString(), p.listUseAlternatingButton);
    // Built empty, with a layout ready for column entries. Its margins are 0 so that the content
    // lines up with the fields above.
    p.listColumnsArea = new QWidget(list);
    p.listColumnsArea->setObjectName(QStringLiteral("listColumnsArea"));
    auto* columnsLayout = new QVBoxLayout(p.listColumnsArea);
    columnsLayout->setContentsMargins(0, 0, 0, 0);
    form->addRow(tr("Columns:"), p.listColumnsArea);
    p.viewPrefsTabView->addWidget(list);

    // Search results.
    auto* table = new QWidget;
    // The same controls as on the list page, except for the columns, but as separate objects, so
    // each page shows its own settings.
    form = makeForm(table);
    p.tableAllWindowsMatrix = makeAllWindowsMatrix(table, form);
    p.tableIconShownCheckBox = new QCheckBox(tr("Show icons"), table);
    form->addRow(QString(), p.tableIconShownCheckBox);
    p.tableIconSizeMatrix = makeIconSizeMatrix(table, form);
    p.tableTextSizeButton = makeTextSizeButton(table);
    form->addRow(tr("Text size:"), p.tableTextSizeButton);
    p.tableUseAlternatingButton = new QCheckBox(tr("Use alternating row colours"), table);
    form->addRow(QString(), p.tableUseAlternatingButton);
    p.viewPrefsTabView->addWidget(table);

    return p;
}
