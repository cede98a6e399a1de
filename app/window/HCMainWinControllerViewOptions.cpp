// The archive window's view options: this window's own settings of the icon
// view, the list and the search table, the all-windows mode of each group,
// the updaters that apply a setting to the views and the panes that edit
// them, with the list's column check boxes.
//
// Write rule of every setting: while the group's all-windows preference is
// on, the value goes to the preferences, whose notification makes every
// window (this one included) apply it; otherwise it becomes this window's
// own setting and only this window applies it.

#include "HCMainWinController.h"

#include "HCBrowserCell.h"
#include "HCDocument.h"
#include "HCDocumentFamily.h"
#include "HCListColumn.h"
#include "HCPrefsModel.h"
#include "HCSystemFont.h"
#include "NotificationCenter.h"
#include "VABrowserMatrix.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QImageReader>
#include <QLayout>
#include <QSignalBlocker>

#include <algorithm>

namespace {

constexpr int kColumnCheckBoxWidth = 145;
// The boxes have a fixed size so that makeListColumnMatrix can work out the height of the whole
// stack from its rows: six boxes of 20 make 120.
constexpr int kColumnCheckBoxHeight = 20;
// Upper bound that updateListTableColumns puts on each stored width, minimum and maximum before
// the outline view gets them.
constexpr int kMaxStoredColumnWidth = 4000;

// The list's optional columns by the tag of their check box.
struct OptionalColumn {
    int tag;
    QString identifier;
    // Source text that is only marked for translation here; toggleColumnAction passes it through
    // tr() when it adds the column.
    const char* title;
    int minWidth;
    int width;
    int maxWidth;
};

const OptionalColumn* optionalColumnForTag(int tag)
{
    // Built on the first call and kept until the program ends, so the returned pointer stays
    // valid. A tag without an entry, such as 25002, gives nullptr, and callers have to check for
    // that.
    static const QList<OptionalColumn> columns{
        {25000, HCModifDateKey, QT_TRANSLATE_NOOP("HCMainWinController", "Modified"), 90, 180, 400},
        {25001, HCCreatDateKey, QT_TRANSLATE_NOOP("HCMainWinController", "Created"), 90, 180, 400},
        {25004, HCSizeKey, QT_TRANSLATE_NOOP("HCMainWinController", "Size"), 40, 80, 120},
        {25005, HCPackedKey, QT_TRANSLATE_NOOP("HCMainWinController", "Packed"), 40, 80, 120},
        {25006, HCCommentKey, QT_TRANSLATE_NOOP("HCMainWinController", "Comment"), 80, 150, 2000},
        {25007, HCAttributesKey, QT_TRANSLATE_NOOP("HCMainWinController", "Attributes"), 40, 80, 150},
    };
    for (const OptionalColumn& column : columns)
        if (column.tag == tag)
            return &column;
    return nullptr;
}

// The preferences' settings, kept in the controls' ranges.
HCIconsViewSettings iconsPreferences(const HCPrefsModel* prefs)
{
    // Without preferences the default-constructed settings are returned, so callers need no check
    // of their own. The colour and the picture path are passed on as stored, while the sizes, the
    // label position and the choice are clamped.
    HCIconsViewSettings settings;
    if (!prefs)
        return settings;
    settings.iconSize = HCClampedIconsIconSize(prefs->iconsIconSize());
    settings.textSize = HCClampedTextSize(prefs->iconsTextSize());
    settings.labelPosition = HCClampedLabelPosition(prefs->iconsLabelPosition());
    settings.backgroundChoice = HCClampedBackgroundChoice(prefs->iconsBackgroundColourChoice());
    settings.backgroundColour = prefs->iconsBackgroundColour();
    settings.backgroundPicture = prefs->iconsBackgroundPicture();
    return settings;
}

HCRowViewSettings listPreferences(const HCPrefsModel* prefs)
{
    // Same scheme as for the icon view: defaults without preferences, and both sizes brought into
    // range before a view or a pane sees them.
    HCRowViewSettings settings;
    if (!prefs)
        return settings;
    settings.iconShown = prefs->isListIconShown();
    settings.iconSize = HCClampedRowIconSize(prefs->listIconSize());
    settings.textSize = HCClampedTextSize(prefs->listTextSize());
    settings.alternatingRows = prefs->isListAlternatingRows();
    return settings;
}

HCRowViewSettings tablePreferences(const HCPrefsModel* prefs)
{
    HCRowViewSettings settings;
    if (!prefs)
        return settings;
    settings.iconShown = prefs->isTableIconShown();
    settings.iconSize = HCClampedRowIconSize(prefs->tableIconSize());
    settings.textSize = HCClampedTextSize(prefs->tableTextSize());
    settings.alternatingRows = prefs->isTableAlternatingRows();
    return settings;
}

int allWindowsTag(bool allWindows)
{
    return allWindows ? HCAllWindowsTag : HCThisWindowOnlyTag;
}

float selectedTextSize(const QComboBox* button)
{
    // The items carry their size as a tag above HCTextSizeTagBase, so the size is the difference:
    // base + 12 gives 12. With no current item the data converts to 0 and the result is out of
    // range, which is why each caller clamps it.
    return float(button->currentData().toInt() - HCTextSizeTagBase);
}

QSizeF rowIconSizeForTag(int tag)
{
    // Any tag other than the large one counts as small, so the result is 16 or 32 and nothing
    // else.
    return tag == HCLargeIconsTag ? QSizeF(32, 32) : QSizeF(16, 16);
}

int rowIconSizeTag(const QSizeF& size)
{
    // Reverse of rowIconSizeForTag, judged by the width alone: 16 gives the small tag, 32 the
    // large one, and any other width gives 0.
    if (size.width() == 16)
        return HCSmallIconsTag;
    return size.width() == 32 ? HCLargeIconsTag : 0;
}

HCDocumentFamily familyOfWindow(const HCMainWinController* window)
{
    // A missing window or a window without a document belongs to the family None, so the
    // comparison in updateListTableColumns needs no null checks.
    const Document* doc = window ? window->document() : nullptr;
    return doc ? HCDocumentFamilyForType(doc->fileType()) : HCDocumentFamily::None;
}

bool isPreviewCellAt(VABrowserMatrix* matrix)
{
    // Looks at row 0 only. A null matrix, an empty row or a cell of another class all end up as
    // false through the cast.
    const auto* cell = matrix ? dynamic_cast<const HCBrowserCellData*>(matrix->cellDataAtRow(0)) : nullptr;
    return cell && cell->isPreviewCell;
}

}  // namespace

// Set-up ------------------------------------------------------------------------

void HCMainWinController::copyViewSettingsFromPreferences()
{
    // This window starts from the shared values and can then drift away from them. The in-effect
    // copies have to be filled as well, because each row updater replaces a single field and works
    // out the row height from all three of icon shown, icon size and text size.
    HCPrefsModel* prefs = preferences();
    m_icons = iconsPreferences(prefs);
    m_list = listPreferences(prefs);
    m_table = tablePreferences(prefs);
    m_lInEffect = m_list;
    m_tInEffect = m_table;
}

void HCMainWinController::connectViewPrefsPanes()
{
    // Button groups, combo boxes and check boxes are connected through signals that a user's click
    // or choice emits, not a change made by code, so the pane updaters can set these controls
    // without starting an action. The slider's valueChanged is the exception, and
    // updateIconsPrefsView blocks it for that reason.
    const HCViewPrefsPanes& p = m_panes;
    connect(p.iconsAllWindowsMatrix, &QButtonGroup::idClicked, this, &HCMainWinController::iconsAllWindowsAction);
    connect(p.iconsIconSizeSlider, &QSlider::valueChanged, this, [this] { iconsIconSizeAction(); });
    connect(p.iconsTextSizeButton, &QComboBox::activated, this, [this] { iconsTextSizeAction(); });
    connect(p.iconsLabelPositionMatrix, &QButtonGroup::idClicked, this,
            &HCMainWinController::iconsLabelPositionAction);
    connect(p.iconsBackgroundMatrix, &QButtonGroup::idClicked, this, &HCMainWinController::iconsBackgroundAction);
    connect(p.iconsBackgroundColorWell, &QPushButton::clicked, this, [this] {
        // The dialog opens with this window's own colour and deletes itself when closed.
        // colorSelected comes only when the user confirms, so cancelling changes nothing.
        auto* panel = new QColorDialog(m_icons.backgroundColour, panes().viewPrefsTabView->window());
        panel->setAttribute(Qt::WA_DeleteOnClose);
        connect(panel, &QColorDialog::colorSelected, this, &HCMainWinController::iconsBackgroundColourAction);
        panel->open();
    });
    connect(p.iconsBackgroundPictureButton, &QPushButton::clicked, this,
            [this] { iconsBackgroundPictureAction(); });

    connect(p.listAllWindowsMatrix, &QButtonGroup::idClicked, this, &HCMainWinController::listAllWindowsAction);
    connect(p.listIconShownCheckBox, &QCheckBox::clicked, this, [this] { listIconShownAction(); });
    connect(p.listIconSizeMatrix, &QButtonGroup::idClicked, this, &HCMainWinController::listIconSizeAction);
    connect(p.listTextSizeButton, &QComboBox::activated, this, [this] { listTextSizeAction(); });
    connect(p.listUseAlternatingButton, &QCheckBox::clicked, this, [this] { listUseAlternatingAction(); });

    connect(p.tableAllWindowsMatrix, &QButtonGroup::idClicked, this, &HCMainWinController::tableAllWindowsAction);
    connect(p.tableIconShownCheckBox, &QCheckBox::clicked, this, [this] { tableIconShownAction(); });
    connect(p.tableIconSizeMatrix, &QButtonGroup::idClicked, this, &HCMainWinController::tableIconSizeAction);
    connect(p.tableTextSizeButton, &QComboBox::activated, this, [this] { tableTextSizeAction(); });
    connect(p.tableUseAlternatingButton, &QCheckBox::clicked, this, [this] { tableUseAlternatingAction(); });
}

void HCMainWinController::registerViewOptionObservers()
{
    // Every updater in the table is called with the notification's address. That non-null pointer
    // makes it read the preferences; the actions call the same updaters with nullptr to apply this
    // window's own value.
    HCPrefsModel* prefs = preferences();
    NotificationCenter& center = NotificationCenter::defaultCenter();
    if (prefs) {
        using Updater = void (HCMainWinController::*)(const Notification*);
        // Colour and picture share one updater. The background choice has no entry of its own, so
        // iconsBackgroundAction always follows a new choice with a colour or a picture.
        const QList<QPair<QString, Updater>> updaters{
            {HCPrefsModelIconsIconSizeChangedNotification, &HCMainWinController::updateIconsIconSize},
            {HCPrefsModelIconsTextSizeChangedNotification, &HCMainWinController::updateIconsTextSize},
            {HCPrefsModelIconsLabelPositionChangedNotification, &HCMainWinController::updateIconsLabelPosition},
            {HCPrefsModelIconsBackgroundColourChangedNotification, &HCMainWinController::updateIconsBackgroundColour},
            {HCPrefsModelIconsBackgroundPictureChangedNotification, &HCMainWinController::updateIconsBackgroundColour},
            {HCPrefsModelListIconShownChangedNotification, &HCMainWinController::updateListIconShown},
            {HCPrefsModelListIconSizeChangedNotification, &HCMainWinController::updateListIconSize},
            {HCPrefsModelListTextSizeChangedNotification, &HCMainWinController::updateListTextSize},
            {HCPrefsModelListAlternatingRowsChangedNotification, &HCMainWinController::updateListAlternatingRows},
            {HCPrefsModelTableIconShownChangedNotification, &HCMainWinController::updateTableIconShown},
            {HCPrefsModelTableIconSizeChangedNotification, &HCMainWinController::updateTableIconSize},
            {HCPrefsModelTableTextSizeChangedNotification, &HCMainWinController::updateTableTextSize},
            {HCPrefsModelTableAlternatingRowsChangedNotification, &HCMainWinController::updateTableAlternatingRows},
        };
        for (const auto& [name, updater] : updaters)
            center.addObserver(this, name, prefs, [this, updater](const Notification& note) { (this->*updater)(&note); });
        // Switching the mode for the icon view refreshes the pane and also applies all icon
        // settings again. For the list and the table, only the pane is refreshed.
        center.addObserver(this, HCPrefsModelIconsAllWindowsAffectedChangedNotification, prefs,
                           [this](const Notification& note) {
                               updateIconsPrefsView();
                               updateBrowserIconView(&note);
                           });
        center.addObserver(this, HCPrefsModelListAllWindowsAffectedChangedNotification, prefs,
                           [this](const Notification&) { updateListPrefsView(); });
        center.addObserver(this, HCPrefsModelTableAllWindowsAffectedChangedNotification, prefs,
                           [this](const Notification&) { updateTablePrefsView(); });
        center.addObserver(this, HCPrefsModelColumnTextSizeChangedNotification, prefs,
                           [this](const Notification&) { updateColumnTextSize(); });
        center.addObserver(this, HCPrefsModelColumnIconShownChangedNotification, prefs,
                           [this](const Notification&) { updateColumnIconShown(); });
    }
    // Registered without the preferences as sender, since windows post this one themselves, and
    // outside the block above so that it does not depend on preferences being there.
    // updateListTableColumns decides which senders matter.
    center.addObserver(this, HCMainWindowListColumnArrayChangedNotification, nullptr,
                       [this](const Notification& note) { updateListTableColumns(&note); });
}

// Icon pane actions ------------------------------------------------------------

void HCMainWinController::iconsAllWindowsAction(int tag)
{
    // Turning the mode on makes this window's settings the shared ones. Turning it off changes the
    // flag alone and leaves the shared values as they are.
    HCPrefsModel* prefs = preferences();
    if (!prefs)
        return;
    if (tag != HCAllWindowsTag) {
        prefs->setIconsAllWindowsAffected(false);
        return;
    }
    // The values go in before the flag, so that whoever reacts to the flag already finds this
    // window's settings in the preferences. With the flag first, updateBrowserIconView would read
    // the old ones.
    prefs->setIconsIconSize(m_icons.iconSize);
    prefs->setIconsTextSize(m_icons.textSize);
    prefs->setIconsLabelPosition(m_icons.labelPosition);
    prefs->setIconsBackgroundColourChoice(m_icons.backgroundChoice);
    prefs->setIconsBackgroundColour(m_icons.backgroundColour);
    // The shared picture is replaced only when this window really uses a picture; otherwise the
    // stored path is kept.
    if (m_icons.backgroundChoice == HCBackgroundPictureTag)
        prefs->setIconsBackgroundPicture(m_icons.backgroundPicture);
    prefs->setIconsAllWindowsAffected(true);
}

void HCMainWinController::iconsIconSizeAction()
{
    // Both %1 markers are filled by the one arg() call, so 64 shows as "64 x 64". The field is
    // written here in both modes, ahead of any notification, to follow the slider while it is
    // dragged.
    const int side = panes().iconsIconSizeSlider->value();
    panes().iconsIconSizeTextField->setText(QStringLiteral("%1 x %1").arg(side));
    const QSizeF size(side, side);
    HCPrefsModel* prefs = preferences();
    if (prefs && prefs->isIconsAllWindowsAffected()) {
        prefs->setIconsIconSize(size);
    } else {
        // The own setting has to be stored before the updater runs, because with nullptr the
        // updater reads m_icons. The other actions keep the same order.
        m_icons.iconSize = size;
        updateIconsIconSize(nullptr);
    }
}

void HCMainWinController::iconsTextSizeAction()
{
    // Clamped before it is stored, so that m_icons and the preferences both hold a size within the
    // control's range.
    const float size = HCClampedTextSize(selectedTextSize(panes().iconsTextSizeButton));
    HCPrefsModel* prefs = preferences();
    if (prefs && prefs->isIconsAllWindowsAffected()) {
        prefs->setIconsTextSize(size);
    } else {
        m_icons.textSize = size;
        updateIconsTextSize(nullptr);
    }
}

void HCMainWinController::iconsLabelPositionAction(int tag)
{
    // Tags are the position plus HCLabelPositionTagBase; updateIconsPrefsView adds the base again
    // when it selects the button.
    const int position = HCClampedLabelPosition(tag - HCLabelPositionTagBase);
    HCPrefsModel* prefs = preferences();
    if (prefs && prefs->isIconsAllWindowsAffected()) {
        prefs->setIconsLabelPosition(position);
    } else {
        m_icons.labelPosition = position;
        updateIconsLabelPosition(nullptr);
    }
}

void HCMainWinController::iconsBackgroundAction(int tag)
{
    // At most one of the two controls is visible: the well for a colour, the button for a picture,
    // none for white. This happens before the range check, so an unknown tag hides both and then
    // changes no setting.
    panes().iconsBackgroundColorWell->setVisible(tag == HCBackgroundColourTag);
    panes().iconsBackgroundPictureButton->setVisible(tag == HCBackgroundPictureTag);
    if (tag < HCBackgroundWhiteTag || tag > HCBackgroundPictureTag)
        return;
    HCPrefsModel* prefs = preferences();
    const bool allWindows = prefs && prefs->isIconsAllWindowsAffected();
    // The choice is stored before the colour or picture below, since updateIconsBackgroundColour
    // reads the choice first to decide between picture and colour. The other way round it would
    // draw by the previous choice.
    if (allWindows)
        prefs->setIconsBackgroundColourChoice(tag);
    else
        m_icons.backgroundChoice = tag;
    switch (tag) {
    case HCBackgroundWhiteTag:
        // White is written as a real colour too, although the updater goes by the choice and hands
        // the view an invalid colour in that case.
        if (allWindows) {
            prefs->setIconsBackgroundColour(Qt::white);
        } else {
            m_icons.backgroundColour = Qt::white;
            updateIconsBackgroundColour(nullptr);
        }
        break;
    case HCBackgroundColourTag:
        // The well shows the colour that is about to be applied, which is this window's own one in
        // either mode.
        HCViewPrefsPanes::showColour(panes().iconsBackgroundColorWell, m_icons.backgroundColour);
        if (allWindows)
            prefs->setIconsBackgroundColour(m_icons.backgroundColour);
        else
            updateIconsBackgroundColour(nullptr);
        break;
    default:
        // Only the picture tag gets here, because the range check above has turned away everything
        // outside the three choices.
        if (allWindows)
            prefs->setIconsBackgroundPicture(m_icons.backgroundPicture);
        else
            updateIconsBackgroundColour(nullptr);
        break;
    }
}

void HCMainWinController::iconsBackgroundColourAction(const QColor& colour)
{
    // An invalid colour is dropped here, before it can reach the well, the preferences or m_icons.
    if (!colour.isValid())
        return;
    HCViewPrefsPanes::showColour(panes().iconsBackgroundColorWell, colour);
    HCPrefsModel* prefs = preferences();
    if (prefs && prefs->isIconsAllWindowsAffected()) {
        prefs->setIconsBackgroundColour(colour);
    } else {
        m_icons.backgroundColour = colour;
        updateIconsBackgroundColour(nullptr);
    }
}

void HCMainWinController::iconsBackgroundPictureAction()
{
    // The filter is built from the formats this Qt installation can read, for example "*.bmp
    // *.png", so it grows with the image plugins that are present.
    QStringList patterns;
    for (const QByteArray& suffix : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(suffix);
    // Image files only: a folder or another kind of file is no background.
    auto* panel = new QFileDialog(window(), tr("Choose background picture:"));
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilter(tr("Images (%1)").arg(patterns.join(u' ')));
    // The panel is opened without blocking and frees itself when closed, so nothing here may keep
    // the pointer. The lambda reads the selection while the panel is still handling its
    // acceptance.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::accepted, this, [this, panel] {
        const QStringList chosen = panel->selectedFiles();
        if (!chosen.isEmpty())
            setBackgroundPicture(chosen.first());
    });
    panel->open();
}

void HCMainWinController::setBackgroundPicture(const QString& path)
{
    // The path is stored without looking at the file. In this-window mode the updater passes it to
    // the view only while the choice is the picture, so a path set under another choice simply
    // waits.
    HCPrefsModel* prefs = preferences();
    if (prefs && prefs->isIconsAllWindowsAffected()) {
        prefs->setIconsBackgroundPicture(path);
    } else {
        m_icons.backgroundPicture = path;
        updateIconsBackgroundColour(nullptr);
    }
}

// List and table pane actions ----------------------------------------------------

void HCMainWinController::listAllWindowsAction(int tag)
{
    HCPrefsModel* prefs = preferences();
    if (!prefs)
        return;
    if (tag != HCAllWindowsTag) {
        prefs->setListAllWindowsAffected(false);
        return;
    }
    // The columns are saved before the post, because the windows that receive it rebuild their
    // lists from the stored columns. Posting first would show them the old set.
    saveTableColumns();
    NotificationCenter::defaultCenter().post(HCMainWindowListColumnArrayChangedNotification, this);
    // The list view follows the notifications of these single settings. The flag's own
    // notification only refreshes the pane, so leaving out a setter here would leave the other
    // windows with the old value.
    prefs->setListIconShown(m_list.iconShown);
    prefs->setListIconSize(m_list.iconSize);
    prefs->setListTextSize(m_list.textSize);
    prefs->setListAlternatingRows(m_list.alternatingRows);
    prefs->setListAllWindowsAffected(true);
}

void HCMainWinController::tableAllWindowsAction(int tag)
{
    HCPrefsModel* prefs = preferences();
    if (!prefs)
        return;
    if (tag != HCAllWindowsTag) {
        prefs->setTableAllWindowsAffected(false);
        return;
    }
    // As for the list, the values come before the flag, but there are no columns to share.
    prefs->setTableIconShown(m_table.iconShown);
    prefs->setTableIconSize(m_table.iconSize);
    prefs->setTableTextSize(m_table.textSize);
    prefs->setTableAlternatingRows(m_table.alternatingRows);
    prefs->setTableAllWindowsAffected(true);
}

void HCMainWinController::listIconShownAction()
{
    // clicked arrives after the box has changed, so isChecked() is already the new state.
    const bool shown = panes().listIconShownCheckBox->isChecked();
    HCPrefsModel* prefs = preferences();
    if (prefs && prefs->isListAllWindowsAffected()) {
        prefs->setListIconShown(shown);
    } else {
        m_list.iconShown = shown;
        updateListIconShown(nullptr);
    }
}

void HCMainWinController::listIconSizeAction(int tag)
{
    // The tag becomes a size of 16 or 32 before it is stored, so m_list and the preferences hold
    // sizes, not tags; rowIconSizeTag turns them back for the pane.
    const QSizeF size = rowIconSizeForTag(tag);
    HCPrefsModel* prefs = preferences();
    if (prefs && prefs->isListAllWindowsAffected()) {
        prefs->setListIconSize(size);
    } else {
        m_list.iconSize = size;
        updateListIconSize(nullptr);
    }
}

void HCMainWinController::listTextSizeAction()
{
    const float size = HCClampedTextSize(selectedTextSize(panes().listTextSizeButton));
    HCPrefsModel* prefs = preferences();
    if (prefs && prefs->isListAllWindowsAffected()) {
        prefs->setListTextSize(size);
    } else {
        m_list.textSize = size;
        updateListTextSize(nullptr);
    }
}

void HCMainWinController::listUseAlternatingAction()
{
    const bool alternating = panes().listUseAlternatingButton->isChecked();
    HCPrefsModel* prefs = preferences();
    if (prefs && prefs->isListAllWindowsAffected()) {
        prefs->setListAlternatingRows(alternating);
    } else {
        m_list.alternatingRows = alternating;
        updateListAlternatingRows(nullptr);
    }
}

void HCMainWinController::tableIconShownAction()
{
    // The table's actions mirror the list's, with their own flag, m_table and updaters, so the
    // list can be shared by all windows while the search table stays separate.
    const bool shown = panes().tableIconShownCheckBox->isChecked();
    HCPrefsModel* prefs = preferences();
    if (prefs && prefs->isTableAllWindowsAffected()) {
        prefs->setTableIconShown(shown);
    } else {
        m_table.iconShown = shown;
        updateTableIconShown(nullptr);
    }
}

void HCMainWinController::tableIconSizeAction(int tag)
{
    const QSizeF size = rowIconSizeForTag(tag);
    HCPrefsModel* prefs = preferences();
    if (prefs && prefs->isTableAllWindowsAffected()) {
        prefs->setTableIconSize(size);
    } else {
        m_table.iconSize = size;
        updateTableIconSize(nullptr);
    }
}

void HCMainWinController::tableTextSizeAction()
{
    const float size = HCClampedTextSize(selectedTextSize(panes().tableTextSizeButton));
    HCPrefsModel* prefs = preferences();
    if (prefs && prefs->isTableAllWindowsAffected()) {
        prefs->setTableTextSize(size);
    } else {
        m_table.textSize = size;
        updateTableTextSize(nullptr);
    }
}

void HCMainWinController::tableUseAlternatingAction()
{
    const bool alternating = panes().tableUseAlternatingButton->isChecked();
    HCPrefsModel* prefs = preferences();
    if (prefs && prefs->isTableAllWindowsAffected()) {
        prefs->setTableAlternatingRows(alternating);
    } else {
        m_table.alternatingRows = alternating;
        updateTableAlternatingRows(nullptr);
    }
}

// Updaters ------------------------------------------------------------------------

void HCMainWinController::updateIconsIconSize(const Notification* notification)
{
    // Rule shared by all updaters here: a notification means the preferences have changed and are
    // read afresh, nullptr means m_icons holds the value. Preferences are applied without being
    // copied into m_icons, so the window's own settings survive the all-windows mode.
    const HCIconsViewSettings settings = notification ? iconsPreferences(preferences()) : m_icons;
    m_iconView->setIconSize(settings.iconSize.toSize());
}

void HCMainWinController::updateIconsTextSize(const Notification* notification)
{
    const HCIconsViewSettings settings = notification ? iconsPreferences(preferences()) : m_icons;
    // The label height depends on the text size, so height and font are always set together; a new
    // font alone would leave labels with room for the old one.
    m_iconView->setLabelHeight(HCIconLabelHeight(settings.textSize));
    m_iconView->setLabelFont(HCSystemFontOfSize(settings.textSize));
}

void HCMainWinController::updateIconsLabelPosition(const Notification* notification)
{
    const HCIconsViewSettings settings = notification ? iconsPreferences(preferences()) : m_icons;
    m_iconView->setLabelPosition(settings.labelPosition);
}

void HCMainWinController::updateIconsBackgroundColour(const Notification* notification)
{
    const HCIconsViewSettings settings = notification ? iconsPreferences(preferences()) : m_icons;
    const bool drawsPicture = settings.backgroundChoice == HCBackgroundPictureTag;
    // The view is told in both directions whether to draw a picture, so going back to a colour
    // stops the old picture without having to clear its path.
    m_iconView->setDrawsPicture(drawsPicture);
    if (drawsPicture)
        m_iconView->setPicture(settings.backgroundPicture);
    // White is the theme's own background, so dark themes stay readable; a
    // picture that cannot be read leaves the colour showing.
    m_iconView->setBackgroundColor(settings.backgroundChoice == HCBackgroundWhiteTag ? QColor()
                                                                                     : settings.backgroundColour);
}

void HCMainWinController::updateListIconShown(const Notification* notification)
{
    // Only the one field is replaced. The row height is then worked out from what the list shows
    // now, which may be a mix of own and shared values, and not from m_list, which may differ from
    // it in all-windows mode.
    m_lInEffect.iconShown = (notification ? listPreferences(preferences()) : m_list).iconShown;
    m_outlineView->setUniformRowHeight(HCRowHeight(m_lInEffect.iconShown, m_lInEffect.iconSize, m_lInEffect.textSize));
    m_outlineView->viewport()->update();
}

void HCMainWinController::updateListIconSize(const Notification* notification)
{
    // Changing from 16 to 32 affects the icon and perhaps the row around it, so the height is
    // worked out again from the new size and the text size already in effect.
    m_lInEffect.iconSize = (notification ? listPreferences(preferences()) : m_list).iconSize;
    m_outlineView->setIconSize(m_lInEffect.iconSize.toSize());
    m_outlineView->setUniformRowHeight(HCRowHeight(m_lInEffect.iconShown, m_lInEffect.iconSize, m_lInEffect.textSize));
    m_outlineView->viewport()->update();
}

void HCMainWinController::updateListTextSize(const Notification* notification)
{
    // The height is renewed even when icons are hidden or unchanged, as the text size is one of
    // its three inputs.
    m_lInEffect.textSize = (notification ? listPreferences(preferences()) : m_list).textSize;
    m_outlineView->setUniformRowHeight(HCRowHeight(m_lInEffect.iconShown, m_lInEffect.iconSize, m_lInEffect.textSize));
    m_outlineView->setCellFont(HCSystemFontOfSize(m_lInEffect.textSize));
}

void HCMainWinController::updateListAlternatingRows(const Notification* notification)
{
    m_lInEffect.alternatingRows = (notification ? listPreferences(preferences()) : m_list).alternatingRows;
    m_outlineView->setAlternatingRowColors(m_lInEffect.alternatingRows);
}

void HCMainWinController::updateTableIconShown(const Notification* notification)
{
    // Works on m_tInEffect as the list's updater does on m_lInEffect; the two records are
    // separate, so a change to the table cannot alter the list's row height.
    m_tInEffect.iconShown = (notification ? tablePreferences(preferences()) : m_table).iconShown;
    m_tableView->setUniformRowHeight(HCRowHeight(m_tInEffect.iconShown, m_tInEffect.iconSize, m_tInEffect.textSize));
    m_tableView->viewport()->update();
}

void HCMainWinController::updateTableIconSize(const Notification* notification)
{
    // The field is stored first because both calls below read it from m_tInEffect.
    m_tInEffect.iconSize = (notification ? tablePreferences(preferences()) : m_table).iconSize;
    m_tableView->setIconSize(m_tInEffect.iconSize.toSize());
    m_tableView->setUniformRowHeight(HCRowHeight(m_tInEffect.iconShown, m_tInEffect.iconSize, m_tInEffect.textSize));
    m_tableView->viewport()->update();
}

void HCMainWinController::updateTableTextSize(const Notification* notification)
{
    m_tInEffect.textSize = (notification ? tablePreferences(preferences()) : m_table).textSize;
    m_tableView->setUniformRowHeight(HCRowHeight(m_tInEffect.iconShown, m_tInEffect.iconSize, m_tInEffect.textSize));
    m_tableView->setCellFont(HCSystemFontOfSize(m_tInEffect.textSize));
}

void HCMainWinController::updateTableAlternatingRows(const Notification* notification)
{
    m_tInEffect.alternatingRows = (notification ? tablePreferences(preferences()) : m_table).alternatingRows;
    m_tableView->setAlternatingRowColors(m_tInEffect.alternatingRows);
}

qreal HCMainWinController::columnRowHeight() const
{
    HCPrefsModel* prefs = preferences();
    // Without preferences a text size of 12 is used. The result is computed on every call, so it
    // follows the preference without a cached value to renew.
    return HCColumnRowHeight(prefs ? HCClampedTextSize(prefs->columnTextSize()) : 12.0);
}

void HCMainWinController::updateColumnTextSize()
{
    // The new row height is set before the columns are reloaded, so that they are laid out with
    // it.
    m_browser->setRowHeight(columnRowHeight());
    // The loop stops short of the last column, which needs the check below: with last = 3 it
    // reloads 0, 1 and 2. With no columns last is negative, the loop does not run and the matrix
    // stays null.
    const int last = m_browser->lastColumn();
    for (int column = 0; column < last; ++column)
        m_browser->reloadColumn(column);
    // The preview column keeps its one cell.
    VABrowserMatrix* matrix = last >= 0 ? m_browser->matrixInColumn(last) : nullptr;
    // The last column is reloaded only if it has a first cell and that cell is not the preview.
    if (matrix && matrix->cellDataAtRow(0) && !isPreviewCellAt(matrix))
        m_browser->reloadColumn(last);
}

void HCMainWinController::updateColumnIconShown()
{
    reloadAllBrowserColumns();
}

void HCMainWinController::updateBrowserIconView(const Notification* notification)
{
    // A notification means the settings have changed but the directory has not, so the data is
    // reloaded in place. Without one the view is pointed at the current directory. Either way all
    // four icon settings are then applied from the same source.
    if (notification)
        m_iconView->reloadData();
    else
        m_iconView->setExposedItem(m_currentDirectory.get());
    updateIconsIconSize(notification);
    updateIconsTextSize(notification);
    updateIconsLabelPosition(notification);
    updateIconsBackgroundColour(notification);
}

void HCMainWinController::updateListOutlineView(const Notification* notification)
{
    // The order does no harm to the row height: the first calls may work it out from a mix of old
    // and new fields, but by the text size step all three inputs are new.
    updateListIconShown(notification);
    updateListIconSize(notification);
    updateListTextSize(notification);
    updateListAlternatingRows(notification);
}

// Panes --------------------------------------------------------------------------

void HCMainWinController::updateIconsPrefsView()
{
    // Uses m_panes and not panes(), so a notification that arrives before the panes exist returns
    // here instead of building them. They are filled in when panes() first makes them.
    HCPrefsModel* prefs = preferences();
    if (!prefs || !m_panes.viewPrefsTabView)
        return;
    const HCViewPrefsPanes& p = m_panes;
    const HCIconsViewSettings settings = iconsPreferences(prefs);
    HCViewPrefsPanes::selectCell(p.iconsAllWindowsMatrix, allWindowsTag(prefs->isIconsAllWindowsAffected()));
    {
        // setValue would emit valueChanged and run iconsIconSizeAction, which would write the
        // value back as if the user had moved the slider. The blocker covers just this scope.
        const QSignalBlocker quiet(p.iconsIconSizeSlider);
        p.iconsIconSizeSlider->setValue(int(settings.iconSize.width()));
    }
    // Read back from the slider and not from the settings, so the text agrees with the knob even
    // where the slider's own range has limited the value.
    p.iconsIconSizeTextField->setText(QStringLiteral("%1 x %1").arg(p.iconsIconSizeSlider->value()));
    HCViewPrefsPanes::selectTextSize(p.iconsTextSizeButton, settings.textSize);
    HCViewPrefsPanes::selectCell(p.iconsLabelPositionMatrix, settings.labelPosition + HCLabelPositionTagBase);
    HCViewPrefsPanes::selectCell(p.iconsBackgroundMatrix, settings.backgroundChoice);
    HCViewPrefsPanes::showColour(p.iconsBackgroundColorWell, settings.backgroundColour);
    p.iconsBackgroundColorWell->setVisible(settings.backgroundChoice == HCBackgroundColourTag);
    p.iconsBackgroundPictureButton->setVisible(settings.backgroundChoice == HCBackgroundPictureTag);
}

void HCMainWinController::updateListPrefsView()
{
    HCPrefsModel* prefs = preferences();
    if (!prefs || !m_panes.viewPrefsTabView)
        return;
    const HCViewPrefsPanes& p = m_panes;
    // The controls show the preferences, not m_list. Setting the check boxes does not emit
    // clicked, so no blocker is needed here.
    const HCRowViewSettings settings = listPreferences(prefs);
    HCViewPrefsPanes::selectCell(p.listAllWindowsMatrix, allWindowsTag(prefs->isListAllWindowsAffected()));
    p.listIconShownCheckBox->setChecked(settings.iconShown);
    HCViewPrefsPanes::selectCell(p.listIconSizeMatrix, rowIconSizeTag(settings.iconSize));
    HCViewPrefsPanes::selectTextSize(p.listTextSizeButton, settings.textSize);
    p.listUseAlternatingButton->setChecked(settings.alternatingRows);
}

void HCMainWinController::updateTablePrefsView()
{
    HCPrefsModel* prefs = preferences();
    if (!prefs || !m_panes.viewPrefsTabView)
        return;
    // Same steps as for the list pane, on the table's controls and preferences.
    const HCViewPrefsPanes& p = m_panes;
    const HCRowViewSettings settings = tablePreferences(prefs);
    HCViewPrefsPanes::selectCell(p.tableAllWindowsMatrix, allWindowsTag(prefs->isTableAllWindowsAffected()));
    p.tableIconShownCheckBox->setChecked(settings.iconShown);
    HCViewPrefsPanes::selectCell(p.tableIconSizeMatrix, rowIconSizeTag(settings.iconSize));
    HCViewPrefsPanes::selectTextSize(p.tableTextSizeButton, settings.textSize);
    p.tableUseAlternatingButton->setChecked(settings.alternatingRows);
}

// List columns ---------------------------------------------------------------------

const HCViewPrefsPanes& HCMainWinController::viewPrefsPanes() const
{
    // The panes are built on first use even through the const accessor. The cast is valid as long
    // as no controller is itself declared const.
    return const_cast<HCMainWinController*>(this)->panes();
}

HCViewPrefsPanes& HCMainWinController::panes()
{
    // The tab view doubles as the sign that the panes exist. It has to be set by make() before the
    // calls below, since the three pane updaters return early without it.
    if (!m_panes.viewPrefsTabView) {
        m_panes = HCViewPrefsPanes::make();
        connectViewPrefsPanes();
        // The boxes must exist before they can be ticked, and ticking them reads the outline
        // view's columns, which is why that step waits for the view.
        makeListColumnMatrix();
        if (m_outlineView)
            updateColumnOptionMatrix();
        updateIconsPrefsView();
        updateListPrefsView();
        updateTablePrefsView();
    }
    return m_panes;
}

void HCMainWinController::makeListPrefsView(const Notification*)
{
    // The boxes are renewed first, because updateListTableColumns ends by ticking them to match
    // the new columns. Passing nullptr skips its test of the sender, so the columns are always
    // rebuilt.
    if (m_panes.viewPrefsTabView)
        makeListColumnMatrix();
    updateListTableColumns(nullptr);
}

void HCMainWinController::makeListColumnMatrix()
{
    const Document* doc = document();
    const QString type = doc ? doc->fileType() : QString();
    const QStringList names = HCDocument::attributeGUINamesForDocType(type);
    const QList<int> tags = HCDocument::attributeTagsForDocType(type);

    // The previous type's boxes go.
    delete m_listColumnMatrix.data();
    auto* matrix = new QWidget(m_panes.listColumnsArea);
    matrix->setObjectName(QStringLiteral("listColumnOptionMatrix"));
    auto* layout = new QVBoxLayout(matrix);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The first name is the name column, which is always there.
    int rows = 0;
    // Names and tags are offset by one: names[1] goes with tags[0]. The loop ends with the shorter
    // list, so seven names and six tags make six boxes, and a type with only the name column makes
    // none.
    for (qsizetype i = 1; i < names.size() && i - 1 < tags.size(); ++i, ++rows) {
        auto* cell = new QCheckBox(names[i], matrix);
        cell->setFixedSize(kColumnCheckBoxWidth, kColumnCheckBoxHeight);
        // The tag is the link to the column: updateColumnOptionMatrix and toggleColumnAction look
        // it up through optionalColumnForTag.
        cell->setProperty("tag", tags[i - 1]);
        connect(cell, &QCheckBox::clicked, this, [this, cell] { toggleColumnAction(cell); });
        layout->addWidget(cell);
    }
    matrix->setFixedSize(kColumnCheckBoxWidth, rows * kColumnCheckBoxHeight);
    m_panes.listColumnsArea->layout()->addWidget(matrix);
    m_listColumnMatrix = matrix;
}

void HCMainWinController::updateListTableColumns(const Notification* notification)
{
    // Rebuilds the list's columns from the stored set, then from the document type's defaults, and
    // at last from the name column alone, so the view is never given an empty set.
    if (!m_outlineView)
        return;
    if (notification) {
        // Windows of another family keep columns of their own; the window
        // that posted has its columns already.
        const auto* poster = qobject_cast<const HCMainWinController*>(notification->object);
        // A sender that is no main window controller casts to null and is ignored. Columns are
        // exchanged only between documents of one family.
        if (!poster || poster == this || familyOfWindow(poster) != familyOfWindow(this))
            return;
    }
    QList<HCTableColumn> columns;
    QStringList seen;
    const Document* doc = document();
    if (HCPrefsModel* prefs = preferences(); prefs && doc) {
        for (const QByteArray& data : prefs->listColumnsForDocument(doc)) {
            // An entry that cannot be unarchived is skipped and the rest are still used. Of two
            // entries with the same key the first one wins.
            const std::optional<HCListColumn> column = HCListColumn::unarchived(data);
            // A stored list may hold anything: each key once, widths in reason.
            if (!column || column->identifier.isEmpty() || seen.contains(column->identifier))
                continue;
            seen << column->identifier;
            // Keeps widths between 0 and 4000 and cuts off fractions: 9000 becomes 4000, -5
            // becomes 0 and 80.7 becomes 80.
            const auto bounded = [](double width) { return int(std::clamp(width, 0.0, double(kMaxStoredColumnWidth))); };
            HCTableColumn shown{column->identifier, column->title, bounded(column->width), bounded(column->minWidth),
                                bounded(column->maxWidth)};
            // The three widths are bounded separately, so the minimum may still exceed the
            // maximum. It is then lowered: minimum 500 with maximum 400 gives 400. A maximum of 0
            // is left out of this comparison.
            if (shown.maxWidth > 0 && shown.minWidth > shown.maxWidth)
                shown.minWidth = shown.maxWidth;
            columns << shown;
        }
    }
    // Reached when nothing is stored, when no stored entry could be used or when there are no
    // preferences. Keys and titles are paired by position, and a key without a title gets an empty
    // one.
    if (columns.isEmpty() && doc) {
        const QStringList keys = HCDocument::attributeKeysForDocType(doc->fileType());
        const QStringList titles = HCDocument::attributeGUINamesForDocType(doc->fileType());
        for (qsizetype i = 0; i < keys.size(); ++i)
            columns << HCTableColumn{keys[i], titles.value(i), i == 0 ? 240 : 0};
    }
    if (columns.isEmpty())
        columns << HCTableColumn{HCNameKey, tr("Name"), 240};
    // The flag stays up while the columns, the data and the check boxes are renewed. A return
    // added between here and the last line would leave it set.
    m_isUpdatingTableColumns = true;
    m_outlineView->setTableColumns(columns);
    m_outlineView->reloadData();
    updateColumnOptionMatrix();
    m_isUpdatingTableColumns = false;
}

void HCMainWinController::updateColumnOptionMatrix()
{
    if (!m_listColumnMatrix)
        return;
    // The ticks are derived from the columns the view really has, not from the stored ones, so
    // they are right after a toggle, a rebuild or a fallback to the defaults.
    QStringList present;
    for (const HCTableColumn& column : m_outlineView->tableColumns())
        present << column.identifier;
    for (QCheckBox* cell : m_listColumnMatrix->findChildren<QCheckBox*>()) {
        const OptionalColumn* column = optionalColumnForTag(cell->property("tag").toInt());
        // A box whose tag has no optional column is shown unticked. setChecked does not emit
        // clicked, so toggleColumnAction is not called from here.
        cell->setChecked(column && present.contains(column->identifier));
    }
}

void HCMainWinController::toggleColumnAction(QCheckBox* cell)
{
    // A null box and a tag without a column both end the action before the view or the flag is
    // touched.
    const OptionalColumn* column = cell ? optionalColumnForTag(cell->property("tag").toInt()) : nullptr;
    if (!column)
        return;
    m_isUpdatingTableColumns = true;
    if (cell->isChecked()) {
        // Adding is skipped if the column is already there, so a box that was out of step with the
        // view cannot produce the same column twice.
        const bool present = std::ranges::any_of(m_outlineView->tableColumns(), [column](const HCTableColumn& shown) {
            return shown.identifier == column->identifier;
        });
        if (!present)
            m_outlineView->addTableColumn({column->identifier, tr(column->title), column->width, column->minWidth,
                                           column->maxWidth});
    } else {
        m_outlineView->removeTableColumn(column->identifier);
    }
    m_outlineView->reloadData();
    // Lowered before saving and posting, so only the change to the view itself runs under the
    // flag.
    m_isUpdatingTableColumns = false;
    HCPrefsModel* prefs = preferences();
    // In this-window mode the change stays in the view and is not stored here. In all-windows mode
    // it is saved first and posted second, because receivers read the stored set; this window
    // ignores its own post.
    if (prefs && prefs->isListAllWindowsAffected()) {
        saveTableColumns();
        NotificationCenter::defaultCenter().post(HCMainWindowListColumnArrayChangedNotification, this);
    }
}

void HCMainWinController::saveTableColumns()
{
    HCPrefsModel* prefs = preferences();
    HCDocument* doc = archiveDocument();
    // Needs the preferences, an archive document and the view. If one is missing, nothing is
    // written and the stored set stays as it was.
    if (!prefs || !doc || !m_outlineView)
        return;
    QList<QByteArray> archived;
    // The columns are archived in the order the view gives them, and updateListTableColumns
    // restores them in that order.
    for (const HCTableColumn& column : m_outlineView->tableColumns()) {
        HCListColumn stored;
        stored.identifier = column.identifier;
        stored.title = column.title;
        // Only the name column is stored as editable.
        stored.editable = column.identifier == HCNameKey;
        stored.minWidth = column.minWidth;
        stored.width = column.width;
        stored.maxWidth = column.maxWidth;
        archived << stored.archived();
    }
    // The set is stored together with the document, the same way listColumnsForDocument is asked
    // for it. The all-windows mode is not tested here; the callers decide when saving is right.
    prefs->setListColumns(archived, doc);
}
