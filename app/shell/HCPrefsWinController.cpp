/*
 * Builds the preferences dialog on first use and ties its controls to HCPrefsModel. A user's
 * action calls a model setter; the matching notification then runs an update closure that reads
 * the model again and refreshes the control, so windows in other processes can follow the same
 * path. subscribe also keeps each closure, and updateWindow runs them all once to fill a new
 * dialog, which is why combo items and button ids must be set before the controls are bound and
 * updated. Panes are switched through an empty page while the window is resized to the chosen one.
 */
#include "HCPrefsWinController.h"

#include "AlertTitle.h"
#include "DistributedNotificationCenter.h"
#include "HCDigitOnlyFormatter.h"
#include "HCFavoritesListModel.h"
#include "HCPrefsModel.h"
#include "HCShellResources.h"
#include "HCZipPassFormatter.h"
#include "SUUpdater.h"
#include "VAToolbar.h"
#include "VAToolbarItem.h"
#include "ui_HCPrefsWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QLayout>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QSlider>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTreeView>

#include <limits>


namespace {
// The unit tags are the item data of the size popups; volumeSize and volumeSizeDisplay translate
// between them and bytes.
constexpr int kKilobyteTag = 26950;
constexpr int kMegabyteTag = 26951;
constexpr int kGigabyteTag = 26952;
// Index of the page that follows the last pane; showTabWithIndex parks there while it resizes the
// window.
constexpr int kEmptyTab = HCPrefsWinController::PaneCount;

// Passwords are kept as UTF-16 with a byte-order mark, as the document's
// parameters hold them.
QByteArray passwordData(const QString& password)
{
    // encode() returns a lazy object that points at the encoder, and the QByteArray return type
    // converts it before the encoder is destroyed; an auto return type would leave it dangling.
    // "ab" becomes six bytes: two for the mark and four for the letters.
    QStringEncoder encoder(QStringConverter::Utf16, QStringConverter::Flag::WriteBom);
    return encoder.encode(password);
}

QString passwordText(const QByteArray& data)
{
    // The decoder takes the byte order from the mark and drops the mark from the text, so what
    // passwordData wrote comes back unchanged.
    QStringDecoder decoder(QStringConverter::Utf16);
    return decoder.decode(data);
}

// bindIsoFileSystems pairs these with its checkboxes by position, so the order must stay. The
// whole list is also what gets stored when no box is checked.
const QStringList kAllFileSystems{QStringLiteral("ISO9660"), QStringLiteral("UDF"), QStringLiteral("HFS+")};

// label and title are untranslated source strings; they go through tr() when a toolbar item is
// made or a pane is shown.
struct PaneItem {
    QString identifier;
    QString image;
    const char* label;
    const char* title;
};
// The position in this table is the pane index, used by the toolbar items, the window title and
// the pages of mainTabView alike. Reordering it means reordering those pages and the pane
// constants too.
const PaneItem kPaneItems[] = {
    {HCPreferencesToolbarGeneralItemIdentifier, "HCGeneralPrefs", QT_TR_NOOP("General"), QT_TR_NOOP("Preferences - General")},
    {HCPreferencesToolbarNewArchiveItemIdentifier, "HCNewArchivePrefs", QT_TR_NOOP("New Archive"),
     QT_TR_NOOP("Preferences - New Archive")},
    {HCPreferencesToolbarArchivingItemIdentifier, "HCArchivingPrefs", QT_TR_NOOP("Archiving"),
     QT_TR_NOOP("Preferences - Archiving")},
    {HCPreferencesToolbarExtractingItemIdentifier, "HCExtractingPrefs", QT_TR_NOOP("Extracting"),
     QT_TR_NOOP("Preferences - Extracting")},
    {HCPreferencesToolbarUpdateItemIdentifier, "HCUpdatePrefs", QT_TR_NOOP("Update"), QT_TR_NOOP("Preferences - Update")},
};

// Megabytes, at index 1, are preselected, so a number typed before a unit is chosen counts as MB.
void fillUnits(QComboBox* box)
{
    box->addItem(QObject::tr("KB"), kKilobyteTag);
    box->addItem(QObject::tr("MB"), kMegabyteTag);
    box->addItem(QObject::tr("GB"), kGigabyteTag);
    box->setCurrentIndex(1);
}

// The radio buttons of a choice carry their tags; the group answers by them.
void tagButtons(QButtonGroup* group)
{
    // idClicked reports these ids and QButtonGroup::button() looks them up. Without this step the
    // group would use ids that Qt assigns by itself, and none would match a stored tag.
    for (QAbstractButton* button : group->buttons())
        group->setId(button, button->property("tag").toInt());
}
}  // namespace

HCPrefsWinController::HCPrefsWinController(HCPrefsModel* preferences, QObject* parent)
    : QObject(parent), m_preferences(preferences)
{
    HCInitShellResources();
    m_paneHeights.fill(0, PaneCount);
}

// The dialog is created without a parent, so the controller has to delete it; deleting null is
// harmless when the window was never built.
HCPrefsWinController::~HCPrefsWinController()
{
    delete m_window.data();
}

// The dialog is built on the first request. windowDidLoad sets m_window near its start, so the
// calls back into window() that it causes through updateWindow return the new dialog instead of
// building a second one.
QDialog* HCPrefsWinController::window()
{
    if (!m_window)
        windowDidLoad();
    return m_window;
}

void HCPrefsWinController::showWindow()
{
    QDialog* dialog = window();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// Building ------------------------------------------------------------------------

void HCPrefsWinController::windowDidLoad()
{
    m_ui = std::make_unique<Ui::HCPrefsWindow>();
    m_window = new QDialog;
    m_ui->setupUi(m_window);
    m_window->setObjectName(QStringLiteral("HCPrefsWindow"));
    // eventFilter waits for the window's activation to show a pending message about favorites.
    m_window->installEventFilter(this);

    // Has to precede bindControls and updateWindow, since the choices find their buttons by tag.
    for (QButtonGroup* group : m_window->findChildren<QButtonGroup*>())
        tagButtons(group);
    fillUnits(m_ui->zipVolumeSizeButton);
    fillUnits(m_ui->dmgVolumeSizeButton);
    // The item data are the values stored in the model. The popups must be filled before
    // updateWindow, because the update closures search them with findData.
    m_ui->dmgFormatButton->addItem(tr("Compressed"), 26009);
    m_ui->dmgFormatButton->addItem(tr("Compressed (bzip2)"), 26010);
    m_ui->dmgFormatButton->addItem(tr("Compressed (ADC)"), 26011);
    m_ui->dmgFormatButton->addItem(tr("Read-only"), 26012);
    m_ui->dmgFormatButton->addItem(tr("Read-write"), 26013);
    m_ui->zipEncryptMethodButton->addItem(tr("Traditional"), 30007);
    m_ui->zipEncryptMethodButton->addItem(tr("AES-128"), 30008);
    m_ui->zipEncryptMethodButton->addItem(tr("AES-192"), 30009);
    m_ui->zipEncryptMethodButton->addItem(tr("AES-256"), 30010);
    m_ui->tarCompressionMethodButton->addItem(tr("gzip"), 26002);
    m_ui->tarCompressionMethodButton->addItem(tr("bzip2"), 26003);
    m_ui->tarCompressionMethodButton->addItem(tr("Unix compress"), 26004);
    // Raising the minimum can move the slider and emit valueChanged; at this point bindTarLevel
    // has not connected its handler yet, so nothing is stored.
    m_ui->tarCompressionLevelSlider->setMinimum(1);
    m_ui->tarCompressionLevelSlider->setTickInterval(1);
    m_ui->zipCompressionLevelSlider->setTickInterval(1);

    initializeToolbar();
    bindControls();
    registerDragTypes();

    // Each pane takes the height of its own layout and, within it, of its
    // chosen sub-tab.
    const std::pair<QTabWidget*, int> subTabs[] = {{m_ui->generalAPPCMTabView, GeneralPane},
                                                   {m_ui->newArchiveAPPCMTabView, NewArchivePane},
                                                   {m_ui->archivingZIPTARTabView, ArchivingPane}};
    // A structured binding cannot be captured by name in C++17, hence pane = pane. The handler
    // resizes only for the pane on show: while showTabWithIndex is parked on the empty page, or
    // for a hidden pane, it does nothing, and the pane is measured when it is next shown.
    for (const auto& [tabs, pane] : subTabs)
        connect(tabs, &QTabWidget::currentChanged, this, [this, pane = pane] {
            if (m_selectedPane == pane && m_ui->mainTabView->currentIndex() == pane)
                fitWindowToPane(pane);
        });
    // Comes after the bindings, because it runs the closures they registered, and before the
    // centring below, because it gives the window its final size.
    updateWindow();
    // A 600 by 400 window in a 1440 by 900 area at the origin goes to (420, 250).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
}

void HCPrefsWinController::initializeToolbar()
{
    auto* toolbar = new VAToolbar(HCPreferencesToolbarIdentifier, m_window);
    toolbar->setMovable(false);
    toolbar->setDisplayMode(VAToolbar::DisplayModeIconAndLabel);
    toolbar->setSizeMode(VAToolbar::SizeModeSmall);
    toolbar->setIconSize(QSize(32, 32));
    toolbar->setDelegate(this);
    // A QActionGroup is exclusive by default, so checking one pane's item unchecks the previous
    // one. The items come from the delegate methods of this class, which is why setDelegate is
    // called before they are read.
    auto* exclusive = new QActionGroup(toolbar);
    for (VAToolbarItem* item : toolbar->items())
        exclusive->addAction(item);
    m_ui->contentView->insertWidget(0, toolbar);
    m_toolbar = toolbar;
}

QStringList HCPrefsWinController::toolbarAllowedItemIdentifiers(VAToolbar*)
{
    QStringList identifiers;
    for (const PaneItem& item : kPaneItems)
        identifiers << item.identifier;
    return identifiers;
}

QStringList HCPrefsWinController::toolbarDefaultItemIdentifiers(VAToolbar* toolbar)
{
    return toolbarAllowedItemIdentifiers(toolbar);
}

// Gives the item for one pane, or null for an identifier outside kPaneItems. The item is checkable
// so that it can mark the pane on show.
VAToolbarItem* HCPrefsWinController::toolbarItemForItemIdentifier(VAToolbar*, const QString& identifier, bool)
{
    for (int pane = 0; pane < PaneCount; ++pane) {
        const PaneItem& entry = kPaneItems[pane];
        if (entry.identifier != identifier)
            continue;
        auto* item = new VAToolbarItem(identifier);
        item->setLabel(tr(entry.label));
        item->setIcon(QIcon(QStringLiteral(":/images/%1.png").arg(entry.image)));
        item->setCheckable(true);
        item->setTarget(this);
        // triggered fires on activation but not on setChecked, so showTabWithIndex can check the
        // item without being called again.
        connect(item, &QAction::triggered, this, [this, pane] { showTabWithIndex(pane); });
        return item;
    }
    return nullptr;
}

// Passing false tells a closure that it is filling the window rather than answering a change; the
// password and periodic-check closures behave differently then. They run in the order in which
// bindControls registered them.
void HCPrefsWinController::updateWindow()
{
    for (const Update& update : m_updates)
        update(false);
    showTabWithIndex(GeneralPane);
}

// Panes ---------------------------------------------------------------------------

void HCPrefsWinController::showTabWithIndex(int index)
{
    if (index < 0 || index >= PaneCount)
        return;
    window();
    m_selectedPane = index;
    // The empty page hides the pane during the resize and keeps the sub-tab handlers from fitting
    // the window again, as they require the pane to be current.
    m_ui->mainTabView->setCurrentIndex(kEmptyTab);
    fitWindowToPane(index);
    m_ui->mainTabView->setCurrentIndex(index);
    m_window->setWindowTitle(tr(kPaneItems[index].title));
    if (m_toolbar && index < m_toolbar->items().size())
        m_toolbar->items().at(index)->setChecked(true);
}

void HCPrefsWinController::fitWindowToPane(int pane)
{
    // Only the pane (and its sub-tab) on show counts towards the size.
    auto use = [](QWidget* page, bool counts) {
        page->setSizePolicy(counts ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                            counts ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    };
    QStackedWidget* panes = m_ui->mainTabView;
    for (int i = 0; i < panes->count(); ++i)
        use(panes->widget(i), i == pane);
    for (QTabWidget* tabs : {m_ui->generalAPPCMTabView, m_ui->newArchiveAPPCMTabView, m_ui->archivingZIPTARTabView}) {
        // A tab widget asks all its pages for their size: it is told the
        // height of the chosen one instead.
        tabs->setMinimumHeight(0);
        tabs->setMaximumHeight(QWIDGETSIZE_MAX);
        int tallest = 0;
        for (int i = 0; i < tabs->count(); ++i) {
            use(tabs->widget(i), i == tabs->currentIndex());
            tallest = std::max(tallest, tabs->widget(i)->sizeHint().height());
        }
        // What remains after taking off the tallest page is the tab bar and frame. If the widget's
        // hint is 340 and its tallest page 300, 40 is left; with a chosen page of 180 the height
        // is fixed at 220. The previous call's fixed height was lifted above.
        const int around = tabs->sizeHint().height() - tallest;
        tabs->setFixedHeight(around + tabs->currentWidget()->sizeHint().height());
    }
    // Layouts keep the hints they computed: have every one up to the window
    // ask again.
    for (QWidget* w = panes->widget(pane); w; w = w->parentWidget()) {
        if (QLayout* layout = w->layout())
            layout->invalidate();
        w->updateGeometry();
        if (w == m_window)
            break;
    }
    m_paneHeights[pane] = panes->widget(pane)->sizeHint().height();
    // The width suits every pane; the top edge stays where it is.
    const QSize hint = m_window->sizeHint();
    // The widest hint so far is kept in a property of the window, which reads as 0 the first time.
    // With hints of 560, 610 and 560 the width goes 560, 610, 610, so it does not jump back when
    // panes are switched.
    const int width = std::max(m_window->property("HCPaneWidth").toInt(), hint.width());
    m_window->setProperty("HCPaneWidth", width);
    m_window->setFixedSize(width, hint.height());
}

// Binding the controls --------------------------------------------------------------

void HCPrefsWinController::subscribe(const QStringList& notifications, const Update& update)
{
    auto& center = DistributedNotificationCenter::defaultCenter();
    for (const QString& name : notifications)
        center.addObserver(this, name, HCPrefsModel::description(),
                           [update](const QString&, const QString&) { update(true); });
    m_updates.push_back(update);
}

void HCPrefsWinController::bindCheckbox(QCheckBox* box, bool (HCPrefsModel::*get)() const,
                                        void (HCPrefsModel::*set)(bool), const QString& notification,
                                        std::function<void()> after)
{
    // clicked reports the user's click but not setChecked, so the update below cannot write the
    // value back and start a loop.
    connect(box, &QAbstractButton::clicked, this, [this, box, set] { (m_preferences->*set)(box->isChecked()); });
    subscribe({notification}, [this, box, get, after](bool) {
        // The box is set before after() runs, because callbacks such as applyZipPasswordEnabling
        // read its state.
        box->setChecked((m_preferences->*get)());
        if (after)
            after();
    });
}

void HCPrefsWinController::bindChoice(QButtonGroup* group, int (HCPrefsModel::*get)() const,
                                      void (HCPrefsModel::*set)(int), const QString& notification,
                                      std::function<void(int)> after)
{
    // Clicking the button that is already chosen writes nothing and so sends no notification.
    connect(group, &QButtonGroup::idClicked, this, [this, get, set](int tag) {
        if (tag != (m_preferences->*get)())
            (m_preferences->*set)(tag);
    });
    subscribe({notification}, [this, group, get, after](bool) {
        // A stored tag without a button leaves the selection as it is, but after() still gets that
        // tag, so dependent controls follow the stored value.
        const int tag = (m_preferences->*get)();
        if (QAbstractButton* button = group->button(tag); button && !button->isChecked())
            button->setChecked(true);
        if (after)
            after(tag);
    });
}

void HCPrefsWinController::bindPopup(QComboBox* box, int (HCPrefsModel::*get)() const, void (HCPrefsModel::*set)(int),
                                     const QString& notification, bool unknownSelectsFirst)
{
    // activated is emitted for the user's choice only, not for setCurrentIndex, so the update
    // below does not store anything.
    connect(box, &QComboBox::activated, this, [this, box, get, set](int index) {
        const int tag = box->itemData(index).toInt();
        if (tag != (m_preferences->*get)())
            (m_preferences->*set)(tag);
    });
    subscribe({notification}, [this, box, get, unknownSelectsFirst](bool) {
        // unknownSelectsFirst decides what happens to a stored value that is not in the list: the
        // disk image format falls back to the first item on screen, while the encryption method
        // keeps the item already shown. The stored value is not changed in either case.
        int index = box->findData((m_preferences->*get)());
        if (index < 0 && unknownSelectsFirst)
            index = 0;
        if (index >= 0 && index != box->currentIndex())
            box->setCurrentIndex(index);
    });
}

void HCPrefsWinController::bindComment(QLineEdit* field, QString (HCPrefsModel::*get)() const,
                                       void (HCPrefsModel::*set)(const QString&), const QString& notification)
{
    // Stores on each keystroke. textEdited is not emitted by setText, so the update does not write
    // back.
    connect(field, &QLineEdit::textEdited, this, [this, set](const QString& text) { (m_preferences->*set)(text); });
    subscribe({notification}, [this, field, get](bool) {
        const QString stored = (m_preferences->*get)();
        // The comparison matters while typing: each keystroke brings its own notification, and
        // setting the same text again would move the cursor to the end.
        if (!stored.isEmpty() && stored != field->text())
            field->setText(stored);
    });
}

// Gives the size in bytes, or nothing when the product would not fit in 64 bits. Dividing the
// maximum first avoids an overflow in the test itself: the largest value accepted in GB is
// 17179869183, since one more would be exactly 2^64. A tag that is neither KB nor GB counts as MB.
std::optional<quint64> HCPrefsWinController::volumeSize(quint64 value, int unitTag)
{
    const quint64 multiplier = unitTag == kKilobyteTag ? 1024ull : unitTag == kGigabyteTag ? 1ull << 30 : 1ull << 20;
    if (value > std::numeric_limits<quint64>::max() / multiplier)
        return std::nullopt;
    return value * multiplier;
}

// Uses the largest unit that divides the size evenly, so that no digits are lost: 1610612736 bytes
// is not a whole number of GB and shows as 1536 MB. A size that is not a multiple of 1024 is
// rounded down to KB, so 1500 shows as 1.
std::pair<QString, int> HCPrefsWinController::volumeSizeDisplay(quint64 size)
{
    if (size % (1ull << 30) == 0)
        return {QString::number(size >> 30), kGigabyteTag};
    if (size % (1ull << 20) == 0)
        return {QString::number(size >> 20), kMegabyteTag};
    return {QString::number(size / 1024), kKilobyteTag};
}

void HCPrefsWinController::bindVolumeSize(QLineEdit* field, QComboBox* unit, quint64 (HCPrefsModel::*get)() const,
                                          void (HCPrefsModel::*set)(quint64), const QString& notification)
{
    HCDigitOnlyFormatter::attachTo(field);
    // What the field and unit show now, in bytes; nothing when it is too big.
    auto shown = [field, unit]() -> std::optional<quint64> {
        // An empty field counts as 0. Digits that exceed 64 bits make toULongLong clear ok, and a
        // product that is too large is caught by volumeSize; both give no value.
        bool ok = true;
        const quint64 value = field->text().isEmpty() ? 0 : field->text().toULongLong(&ok);
        return ok ? volumeSize(value, unit->currentData().toInt()) : std::nullopt;
    };
    // Runs for an edit of the number and for a new unit, since either changes the size in bytes.
    auto store = [this, field, unit, set, shown] {
        const std::optional<quint64> size = shown();
        if (!size) {
            // A size beyond 64 bits is refused, not wrapped.
            QApplication::beep();
            const QSignalBlocker quietField(field);
            const QSignalBlocker quietUnit(unit);
            field->setText(field->property("HCAcceptedText").toString());
            unit->setCurrentIndex(unit->property("HCAcceptedUnit").toInt());
            return;
        }
        // Remembers the last accepted state, which the refusal above puts back when a later edit
        // is too large.
        field->setProperty("HCAcceptedText", field->text());
        unit->setProperty("HCAcceptedUnit", unit->currentIndex());
        (m_preferences->*set)(*size);
    };
    connect(field, &QLineEdit::textEdited, this, store);
    connect(unit, &QComboBox::activated, this, store);
    subscribe({notification}, [this, field, unit, get, shown](bool) {
        const quint64 size = (m_preferences->*get)();
        // What the user typed stays as typed while it means the stored size.
        if (shown() == size && (size != 0 || field->text().isEmpty() || field->text().toULongLong() == 0)) {
            if (size != 0 || field->text().isEmpty())
                return;
        }
        if (size == 0) {
            field->clear();
        } else {
            const auto [text, tag] = volumeSizeDisplay(size);
            field->setText(text);
            unit->setCurrentIndex(unit->findData(tag));
        }
        field->setProperty("HCAcceptedText", field->text());
        unit->setProperty("HCAcceptedUnit", unit->currentIndex());
    });
}

void HCPrefsWinController::bindPassword(QLineEdit* password, QLineEdit* confirm, QWidget* errorNotice,
                                        QWidget* mismatchNotice, QByteArray (HCPrefsModel::*get)() const,
                                        void (HCPrefsModel::*set)(const QByteArray&), const QString& notification)
{
    // A password is stored only while both fields agree; until then an empty array replaces it.
    // Typing "abc" with an empty confirmation therefore shows the notice and stores nothing usable
    // until the confirmation also reads "abc".
    auto store = [this, password, confirm, mismatchNotice, set] {
        if (password->text() == confirm->text()) {
            mismatchNotice->hide();
            (m_preferences->*set)(passwordData(password->text()));
        } else {
            mismatchNotice->show();
            (m_preferences->*set)(QByteArray());
        }
    };
    // An accepted edit takes away the notice of an earlier refused key before the two fields are
    // compared.
    connect(password, &QLineEdit::textEdited, this, [errorNotice, store] {
        errorNotice->hide();
        store();
    });
    connect(confirm, &QLineEdit::textEdited, this, store);
    // Qt emits inputRejected when a field refuses a key, for example because its validator does
    // not allow the character. The text has not changed then, so nothing is stored.
    connect(password, &QLineEdit::inputRejected, this, [errorNotice] {
        errorNotice->show();
        QApplication::beep();
    });
    subscribe({notification}, [this, password, confirm, mismatchNotice, get](bool fromNotification) {
        const QString stored = passwordText((m_preferences->*get)());
        // An empty stored password must not reach the fields: a mismatch stores one, and clearing
        // the fields on that notification would wipe what the user is still typing. A different
        // password from elsewhere fills both fields, so they agree.
        if (stored != password->text() && !stored.isEmpty()) {
            password->setText(stored);
            confirm->setText(stored);
            mismatchNotice->hide();
        }
        // When the window is first filled no edit has set the notice yet, so it is set here from
        // the two fields. Later store keeps it up to date.
        if (!fromNotification)
            mismatchNotice->setVisible(password->text() != confirm->text());
    });
}

void HCPrefsWinController::bindIsoFileSystems()
{
    Ui::HCPrefsWindow& ui = *m_ui;
    // The closures capture this array by value, because the local one is gone by the time a box is
    // clicked.
    const std::pair<QCheckBox*, QString> boxes[] = {
        {ui.isoISOCheckbox, kAllFileSystems[0]}, {ui.isoUDFCheckbox, kAllFileSystems[1]}, {ui.isoHFSCheckbox, kAllFileSystems[2]}};
    for (const auto& [box, name] : boxes) {
        Q_UNUSED(name);
        connect(box, &QAbstractButton::clicked, this, [this, boxes] {
            // Collected from all boxes on each click, so the stored list has the order of the
            // boxes, not the order of clicking.
            QStringList chosen;
            for (const auto& [b, n] : boxes)
                if (b->isChecked())
                    chosen << n;
            // An image needs a file system: none chosen stores all three.
            m_ui->isoFSConfirmTextField->setVisible(chosen.isEmpty());
            m_preferences->setIsoFileSystems(chosen.isEmpty() ? kAllFileSystems : chosen);
        });
    }
    // After the last box is unchecked, the stored list holds all three names, so this checks all
    // the boxes again while the notice explains why.
    subscribe({HCPrefsModelIsoFileSystemsChangedNotification}, [this, boxes](bool) {
        const QStringList stored = m_preferences->isoFileSystems();
        for (const auto& [box, name] : boxes)
            box->setChecked(stored.contains(name));
    });
}

// One slider stands for three stored levels. The method popup has no setting of its own here; it
// decides which level the slider shows and writes, and its item data must match the case values in
// both switches.
void HCPrefsWinController::bindTarLevel()
{
    Ui::HCPrefsWindow& ui = *m_ui;
    QSlider* slider = ui.tarCompressionLevelSlider;
    QComboBox* method = ui.tarCompressionMethodButton;
    auto update = [this, slider, method](bool) {
        int level = 0;
        switch (method->currentData().toInt()) {
        case 26002:
            level = m_preferences->tarGzipCompressionLevel();
            slider->setMaximum(9);
            break;
        case 26003:
            level = m_preferences->tarBzipCompressionLevel();
            slider->setMaximum(9);
            break;
        case 26004:
            level = m_preferences->tarUnixCompressionLevel();
            slider->setMaximum(8);
            break;
        default:
            break;
        }
        // Blocking the slider keeps setValue from reaching the valueChanged handler below.
        if (slider->value() != level) {
            const QSignalBlocker quiet(slider);
            slider->setValue(level);
        }
        // Set here as well, because the blocked slider does not run the handler that normally
        // updates the number.
        m_ui->tarCompressionLevelTextField->setText(QString::number(level));
    };
    subscribe({HCPrefsModelTarGzipCompressionLevelChangedNotification, HCPrefsModelTarBzipCompressionLevelChangedNotification,
               HCPrefsModelTarUnixCompressionLevelChangedNotification},
              update);
    // Changing the method has to run the update by hand, as no notification announces it.
    connect(method, &QComboBox::activated, this, [update] { update(false); });
    // valueChanged also covers keyboard and wheel changes. Comparing with the stored level first
    // avoids writing a value that the model already holds.
    connect(slider, &QSlider::valueChanged, this, [this, method](int value) {
        m_ui->tarCompressionLevelTextField->setText(QString::number(value));
        switch (method->currentData().toInt()) {
        case 26002:
            if (value != m_preferences->tarGzipCompressionLevel())
                m_preferences->setTarGzipCompressionLevel(value);
            break;
        case 26003:
            if (value != m_preferences->tarBzipCompressionLevel())
                m_preferences->setTarBzipCompressionLevel(value);
            break;
        case 26004:
            if (value != m_preferences->tarUnixCompressionLevel())
                m_preferences->setTarUnixCompressionLevel(value);
            break;
        default:
            break;
        }
    });
}

// The fields depend on two conditions, the checkbox being checked and being enabled itself. Two
// callbacks lead here, one for the ask choice and one for the checkbox, and reading both
// conditions gives the same result whichever runs last.
void HCPrefsWinController::applyZipPasswordEnabling()
{
    Ui::HCPrefsWindow& ui = *m_ui;
    const bool on = ui.zipPasswordCheckbox->isChecked() && ui.zipPasswordCheckbox->isEnabled();
    for (QWidget* w : {static_cast<QWidget*>(ui.zipPasswordTextField), static_cast<QWidget*>(ui.zipPassConfirmTextField),
                       static_cast<QWidget*>(ui.zipEncryptMethodButton)})
        w->setEnabled(on);
}

// The dmgFormatButton is not handled here, since the format does not depend on the password; the
// ask choice enables it directly.
void HCPrefsWinController::applyDmgPasswordEnabling()
{
    Ui::HCPrefsWindow& ui = *m_ui;
    const bool on = ui.dmgPasswordCheckbox->isChecked() && ui.dmgPasswordCheckbox->isEnabled();
    ui.dmgPasswordTextField->setEnabled(on);
    ui.dmgPassConfirmTextField->setEnabled(on);
}

void HCPrefsWinController::bindControls()
{
    // ui refers to the object that m_ui owns, so the callbacks below that capture it by reference
    // refer to that object and not to a local.
    Ui::HCPrefsWindow& ui = *m_ui;
    HCPrefsModel* m = m_preferences;
    Q_UNUSED(m);
    auto enable = [](std::initializer_list<QWidget*> widgets, bool on) {
        for (QWidget* w : widgets)
            w->setEnabled(on);
    };

    // General.
    bindChoice(ui.viewTypeMatrix, &HCPrefsModel::defaultViewType, &HCPrefsModel::setDefaultViewType,
               HCPrefsModelDefaultViewTypeChangedNotification);
    bindCheckbox(ui.quitOnCloseCheckbox, &HCPrefsModel::quitOnClose, &HCPrefsModel::setQuitOnClose,
                 HCPrefsModelQuitOnCloseChangedNotification);
    bindCheckbox(ui.deleteAfterArchivingCheckbox, &HCPrefsModel::deleteAfterArchiving,
                 &HCPrefsModel::setDeleteAfterArchiving, HCPrefsModelDeleteAfterArchivingChangedNotification);
    bindCheckbox(ui.deleteAfterExtractingCheckbox, &HCPrefsModel::deleteAfterExtracting,
                 &HCPrefsModel::setDeleteAfterExtracting, HCPrefsModelDeleteAfterExtractingChangedNotification);
    bindCheckbox(ui.showMenuIconsCheckbox, &HCPrefsModel::menuIconsShown, &HCPrefsModel::setMenuIconsShown,
                 HCPrefsModelMenuIconsShownChangedNotification);
    bindCheckbox(ui.showBrowseMenuCheckbox, &HCPrefsModel::browseMenuShown, &HCPrefsModel::setBrowseMenuShown,
                 HCPrefsModelBrowseMenuShownChangedNotification);
    bindCheckbox(ui.showInvisibleCheckbox, &HCPrefsModel::showInvisibleFiles, &HCPrefsModel::setShowInvisibleFiles,
                 HCPrefsModelShowInvisibleFilesChangedNotification);

    // New Archive.
    bindCheckbox(ui.createNewArchiveCheckbox, &HCPrefsModel::createNewArchiveOnLaunch,
                 &HCPrefsModel::setCreateNewArchiveOnLaunch, HCPrefsModelCreateNewArchiveOnLaunchChangedNotification);
    bindChoice(ui.openDMGAsReadOnlyMatrix, &HCPrefsModel::openDMGAsReadOnly, &HCPrefsModel::setOpenDMGAsReadOnly,
               HCPrefsModelOpenDMGAsReadOnlyChangedNotification);
    // Asking for a name applies to one of the choices only, so its checkbox is enabled for tag
    // 30002 and disabled for the others.
    bindChoice(ui.archiveMoreItemsMatrix, &HCPrefsModel::archiveMoreItemsType, &HCPrefsModel::setArchiveMoreItemsType,
               HCPrefsModelArchiveMoreItemsTypeChangedNotification,
               [&ui](int tag) { ui.askForNameCheckbox->setEnabled(tag == 30002); });
    bindCheckbox(ui.askForNameCheckbox, &HCPrefsModel::askForArchiveName, &HCPrefsModel::setAskForArchiveName,
                 HCPrefsModelAskForArchiveNameChangedNotification);
    // Tag 30000 enables the controls that hold the preset values; with another choice they are
    // disabled but keep their stored values. The other ask choices below follow the same rule.
    bindChoice(ui.zipNewArchiveAskMatrix, &HCPrefsModel::zipNewArchiveAsk, &HCPrefsModel::setZipNewArchiveAsk,
               HCPrefsModelZipNewArchiveAskChangedNotification, [&ui, enable](int tag) {
                   enable({ui.zipVolumeSizeTextField, ui.zipVolumeSizeButton, ui.zipArchiveCommentTextField},
                          tag == 30000);
               });
    bindVolumeSize(ui.zipVolumeSizeTextField, ui.zipVolumeSizeButton, &HCPrefsModel::zipVolumeSize,
                   &HCPrefsModel::setZipVolumeSize, HCPrefsModelZipVolumeSizeChangedNotification);
    bindComment(ui.zipArchiveCommentTextField, &HCPrefsModel::zipArchiveComment, &HCPrefsModel::setZipArchiveComment,
                HCPrefsModelZipArchiveCommentChangedNotification);
    // enable() must run before applyDmgPasswordEnabling, which reads whether the password checkbox
    // is enabled. In the other order the password fields would follow the previous choice.
    bindChoice(ui.dmgNewArchiveAskMatrix, &HCPrefsModel::dmgNewArchiveAsk, &HCPrefsModel::setDmgNewArchiveAsk,
               HCPrefsModelDmgNewArchiveAskChangedNotification, [this, &ui, enable](int tag) {
                   enable({ui.dmgFormatButton, ui.dmgVolumeSizeTextField, ui.dmgVolumeSizeButton, ui.dmgPasswordCheckbox},
                          tag == 30000);
                   applyDmgPasswordEnabling();
               });
    bindPopup(ui.dmgFormatButton, &HCPrefsModel::dmgFormat, &HCPrefsModel::setDmgFormat,
              HCPrefsModelDmgFormatChangedNotification, true);
    bindVolumeSize(ui.dmgVolumeSizeTextField, ui.dmgVolumeSizeButton, &HCPrefsModel::dmgVolumeSize,
                   &HCPrefsModel::setDmgVolumeSize, HCPrefsModelDmgVolumeSizeChangedNotification);
    bindCheckbox(ui.dmgPasswordCheckbox, &HCPrefsModel::dmgUsesPassword, &HCPrefsModel::setDmgUsesPassword,
                 HCPrefsModelDmgUsesPasswordChangedNotification, [this] { applyDmgPasswordEnabling(); });
    bindPassword(ui.dmgPasswordTextField, ui.dmgPassConfirmTextField, ui.dmgPassErrorTextField,
                 ui.dmgPassConfirmErrTextField, &HCPrefsModel::dmgPassword, &HCPrefsModel::setDmgPassword,
                 HCPrefsModelDmgPasswordChangedNotification);
    bindChoice(ui.isoNewArchiveAskMatrix, &HCPrefsModel::isoNewArchiveAsk, &HCPrefsModel::setIsoNewArchiveAsk,
               HCPrefsModelIsoNewArchiveAskChangedNotification, [&ui, enable](int tag) {
                   enable({ui.isoISOCheckbox, ui.isoUDFCheckbox, ui.isoHFSCheckbox}, tag == 30000);
               });
    bindIsoFileSystems();

    // Archiving.
    bindChoice(ui.zipArchivingAskMatrix, &HCPrefsModel::zipArchivingAsk, &HCPrefsModel::setZipArchivingAsk,
               HCPrefsModelZipArchivingAskChangedNotification, [this, &ui, enable](int tag) {
                   enable({ui.zipCompressionLevelSlider, ui.zipCommentTextField, ui.zipPasswordCheckbox,
                           ui.zipPreserveMacCheckbox},
                          tag == 30000);
                   applyZipPasswordEnabling();
               });
    // Dragging the slider writes each new value; the comparison stops a value equal to the stored
    // one from being written again.
    connect(ui.zipCompressionLevelSlider, &QSlider::valueChanged, this, [this](int value) {
        m_ui->zipCompressionLevelTextField->setText(QString::number(value));
        if (value != m_preferences->zipCompressionLevel())
            m_preferences->setZipCompressionLevel(value);
    });
    subscribe({HCPrefsModelZipCompressionLevelChangedNotification}, [this](bool) {
        const int level = m_preferences->zipCompressionLevel();
        // The blocker keeps the handler above silent, so the number beside the slider is set
        // separately afterwards.
        if (m_ui->zipCompressionLevelSlider->value() != level) {
            const QSignalBlocker quiet(m_ui->zipCompressionLevelSlider);
            m_ui->zipCompressionLevelSlider->setValue(level);
        }
        m_ui->zipCompressionLevelTextField->setText(QString::number(level));
    });
    bindComment(ui.zipCommentTextField, &HCPrefsModel::zipComment, &HCPrefsModel::setZipComment,
                HCPrefsModelZipCommentChangedNotification);
    bindCheckbox(ui.zipPasswordCheckbox, &HCPrefsModel::zipUsesPassword, &HCPrefsModel::setZipUsesPassword,
                 HCPrefsModelZipUsesPasswordChangedNotification, [this] { applyZipPasswordEnabling(); });
    HCZipPassFormatter::attachTo(ui.zipPasswordTextField);
    HCZipPassFormatter::attachTo(ui.zipPassConfirmTextField);
    bindPassword(ui.zipPasswordTextField, ui.zipPassConfirmTextField, ui.zipPassErrorTextField,
                 ui.zipPassConfirmErrTextField, &HCPrefsModel::zipPassword, &HCPrefsModel::setZipPassword,
                 HCPrefsModelZipPasswordChangedNotification);
    bindPopup(ui.zipEncryptMethodButton, &HCPrefsModel::zipEncryptMethod, &HCPrefsModel::setZipEncryptMethod,
              HCPrefsModelZipEncryptMethodChangedNotification, false);
    bindCheckbox(ui.zipPreserveMacCheckbox, &HCPrefsModel::zipPreserveMacContents,
                 &HCPrefsModel::setZipPreserveMacContents, HCPrefsModelZipPreserveMacContentsChangedNotification);
    bindChoice(ui.tarArchivingAskMatrix, &HCPrefsModel::tarArchivingAsk, &HCPrefsModel::setTarArchivingAsk,
               HCPrefsModelTarArchivingAskChangedNotification, [&ui, enable](int tag) {
                   enable({ui.tarCompressionMethodButton, ui.tarCompressionLevelSlider, ui.tarPreserveMacCheckbox},
                          tag == 30000);
               });
    bindTarLevel();
    bindCheckbox(ui.tarPreserveMacCheckbox, &HCPrefsModel::tarPreserveMacContents,
                 &HCPrefsModel::setTarPreserveMacContents, HCPrefsModelTarPreserveMacContentsChangedNotification);

    // Extracting.
    bindFavorites();

    // Update.
    bindUpdates();
}

// Updates -------------------------------------------------------------------------

int HCPrefsWinController::intervalSecondsForTag(int tag)
{
    switch (tag) {
    case dailyTag:
        return 86400;
    case weeklyTag:
        return 604800;
    case monthlyTag:
        return 2592000;
    default:
        return 0;
    }
}

// Checking at start and scheduled checks exclude each other: switching one
// on switches the other off, through the notifications, in every window.
void HCPrefsWinController::bindUpdates()
{
    Ui::HCPrefsWindow& ui = *m_ui;
    ui.checkUpdatesIntervalButton->addItem(tr("day"), dailyTag);
    ui.checkUpdatesIntervalButton->addItem(tr("week"), weeklyTag);
    ui.checkUpdatesIntervalButton->addItem(tr("month"), monthlyTag);
    ui.updateSourceTextField->setText(SUUpdater::updateSourceDescription());

    // The chain of notifications ends by itself: turning this on turns periodic checks off, which
    // sets the interval to 0, and neither of those switches this setting back on.
    bindCheckbox(ui.checkUpdatesOnLaunchCheckbox, &HCPrefsModel::checkUpdatesOnLaunch,
                 &HCPrefsModel::setCheckUpdatesOnLaunch, HCPrefsModelCheckUpdatesOnLaunchChangedNotification, [this] {
                     if (m_preferences->checkUpdatesOnLaunch())
                         m_preferences->setCheckUpdatesPeriodically(false);
                 });
    // Bound by hand rather than with bindCheckbox, because its update has to know whether a
    // notification caused it.
    connect(ui.checkUpdatesPeriodicallyCheckbox, &QAbstractButton::clicked, this,
            [this](bool on) { m_preferences->setCheckUpdatesPeriodically(on); });
    subscribe({HCPrefsModelCheckUpdatesPeriodicallyChangedNotification}, [this](bool fromNotification) {
        const bool on = m_preferences->checkUpdatesPeriodically();
        m_ui->checkUpdatesPeriodicallyCheckbox->setChecked(on);
        m_ui->checkUpdatesIntervalButton->setEnabled(on);
        if (!on) {
            // Switching periodic checks off also clears the interval, and the interval update
            // below passes the 0 on to the updater.
            m_preferences->setCheckUpdatesInterval(0);
            return;
        }
        m_preferences->setCheckUpdatesOnLaunch(false);
        // A change takes the interval from the popup, so ticking the box while it shows "week"
        // stores 604800. When the window is first filled the popup does not show the stored
        // interval yet, so writing it then would replace the user's choice with the first item.
        if (fromNotification)
            m_preferences->setCheckUpdatesInterval(
                intervalSecondsForTag(m_ui->checkUpdatesIntervalButton->currentData().toInt()));
    });
    connect(ui.checkUpdatesIntervalButton, &QComboBox::activated, this, [this](int index) {
        m_preferences->setCheckUpdatesInterval(intervalSecondsForTag(m_ui->checkUpdatesIntervalButton->itemData(index).toInt()));
    });
    subscribe({HCPrefsModelCheckUpdatesIntervalChangedNotification}, [this](bool) {
        const int seconds = m_preferences->checkUpdatesInterval();
        // An interval of 0 matches no item, so the popup keeps its selection and switching
        // periodic checks on again resumes with it.
        for (int i = 0; i < m_ui->checkUpdatesIntervalButton->count(); ++i)
            if (intervalSecondsForTag(m_ui->checkUpdatesIntervalButton->itemData(i).toInt()) == seconds)
                m_ui->checkUpdatesIntervalButton->setCurrentIndex(i);
        if (m_updater)
            m_updater->scheduleCheckWithInterval(seconds);
    });
    subscribe({HCPrefsModelLastCheckTimeChangedNotification}, [this](bool) {
        const QDateTime last = m_preferences->lastCheckTime();
        const QString when = last.isValid()
                                 ? last.toLocalTime().toString(QLocale().dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm"))
                                 : tr("never.");
        m_ui->lastCheckTextField->setText(tr("Last checked on: %1").arg(when));
    });
    connect(ui.checkForUpdatesButton, &QPushButton::clicked, this, [this] {
        if (m_updater)
            m_updater->checkForUpdates(this);
    });
}

// Favourites ------------------------------------------------------------------------

void HCPrefsWinController::bindFavorites()
{
    Ui::HCPrefsWindow& ui = *m_ui;
    // The list model hands drops back through these two callbacks: folders from outside are
    // inserted and rows of the list itself are moved. m_favorites stays the working copy, and the
    // model is given the result.
    m_favoritesModel = new HCFavoritesListModel([this](const QStringList& folders, int row) { insertFavorites(folders, row); },
                                                [this](const QList<int>& rows, int row) { moveFavorites(rows, row); },
                                                this);
    // setModel gives the view a new selection model, so the connections to selectionModel() below
    // must come after it.
    ui.favoritesTableView->setModel(m_favoritesModel);
    ui.favoritesTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ui.favoritesTableView->setTextElideMode(Qt::ElideMiddle);
    ui.favoritesTableView->setIconSize(QSize(16, 16));
    auto updateDelete = [this] {
        m_ui->deleteFavoriteButton->setEnabled(m_ui->favoritesTableView->selectionModel()->hasSelection());
    };
    connect(ui.favoritesTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, updateDelete);
    // A reset clears the selection without emitting selectionChanged, so the delete button would
    // stay enabled without this connection.
    connect(m_favoritesModel, &QAbstractItemModel::modelReset, this, updateDelete);
    connect(ui.addFavoriteButton, &QPushButton::clicked, this, &HCPrefsWinController::addFavorite);
    connect(ui.deleteFavoriteButton, &QPushButton::clicked, this, &HCPrefsWinController::deleteFavorite);
    // Takes over the stored list, whether the change came from this window or from elsewhere.
    subscribe({HCPrefsModelFavoritesChangedNotification}, [this](bool) {
        m_favorites = m_preferences->favoriteLocations();
        m_favoritesModel->setPaths(m_favorites);
    });
}

// Both directions are enabled, because the table is the source when rows are reordered and the
// target when folders are dropped. Moving is the default action, so dragging rows reorders them.
void HCPrefsWinController::registerDragTypes()
{
    QListView* table = m_ui->favoritesTableView;
    table->setDragEnabled(true);
    table->setAcceptDrops(true);
    table->setDropIndicatorShown(true);
    table->setDragDropMode(QAbstractItemView::DragDrop);
    table->setDefaultDropAction(Qt::MoveAction);
}

void HCPrefsWinController::addFavorite()
{
    if (m_favorites.size() >= maximumFavorites) {
        // The message spells out 20 as plain text, here and in windowDidBecomeKey, so both must be
        // edited if maximumFavorites changes.
        showInfoSheet(tr("The favorite location cannot be added."),
                      tr("Halcyon can save only up to 20 favorite locations for extraction."));
        return;
    }
    auto* panel = new QFileDialog(window(), tr("Choose favorite location to add to the list:"));
    panel->setObjectName(QStringLiteral("HCAddFavoritePanel"));
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    // Several folders at once: only the widget-based panel allows it.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    // Directory mode lets the user pick one folder, so the selection mode of the panel's own views
    // is widened. That only works once the widget-based panel has been requested, because a native
    // one has no such views.
    for (QAbstractItemView* view : panel->findChildren<QAbstractItemView*>())
        if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view))
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    panel->setLabelText(QFileDialog::Accept, tr("Add"));
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // The list size is read when the user accepts, not when the panel opens, so the folders go to
    // the end of the list as it is then. The panel opens without blocking and deletes itself when
    // closed.
    connect(panel, &QFileDialog::filesSelected, this, [this](const QStringList& paths) {
        insertFavorites(paths, int(m_favorites.size()));
    });
    panel->open();
}

// Inserts the paths at index in the order given and skips those already listed. With one place
// left and three new folders, the first is inserted, and the second sets m_showInfoSheet and ends
// the loop. The message waits for the window to become active, as a panel or a drag from another
// window may still be in progress.
void HCPrefsWinController::insertFavorites(const QStringList& paths, int index)
{
    index = std::clamp(index, 0, int(m_favorites.size()));
    for (const QString& path : paths) {
        if (m_favorites.size() >= maximumFavorites) {
            m_showInfoSheet = true;
            break;
        }
        if (m_favorites.contains(path))
            continue;
        // index advances only for an inserted path, so skipped duplicates leave no gap and the new
        // folders stay together.
        m_favorites.insert(index++, path);
    }
    m_favoritesModel->setPaths(m_favorites);
    m_preferences->setFavoriteLocations(m_favorites);
}

// index counts rows of the list before the move. With A B C D, rows 3 and 0 and index 2, the block
// is D A, B goes before it and C after it, giving B D A C. The block keeps the order in which the
// rows were passed.
void HCPrefsWinController::moveFavorites(const QList<int>& rows, int index)
{
    QList<int> moving;
    // Rows outside the list are dropped, and so are repeated ones, which would otherwise put the
    // same folder into the block twice.
    for (int row : rows)
        if (row >= 0 && row < m_favorites.size() && !moving.contains(row))
            moving << row;
    if (moving.isEmpty())
        return;
    QStringList before, block, after;
    for (int row : moving)
        block << m_favorites.at(row);
    for (int row = 0; row < m_favorites.size(); ++row) {
        if (moving.contains(row))
            continue;
        (row < index ? before : after) << m_favorites.at(row);
    }
    m_favorites = before + block + after;
    m_favoritesModel->setPaths(m_favorites);
    m_preferences->setFavoriteLocations(m_favorites);
}

void HCPrefsWinController::deleteFavorite()
{
    QList<int> rows;
    for (const QModelIndex& index : m_ui->favoritesTableView->selectionModel()->selectedIndexes())
        rows << index.row();
    // Removed from the highest row down, so the rows still to be removed keep their numbers:
    // taking out 3 and then 1 works, while removing 1 first would shift the old row 3 to 2.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (int row : rows)
        if (row >= 0 && row < m_favorites.size())
            m_favorites.removeAt(row);
    m_favoritesModel->setPaths(m_favorites);
    m_preferences->setFavoriteLocations(m_favorites);
}

// Shows a window-modal message and returns at once. The title serves as both window title and main
// text, and the box deletes itself when closed, so m_infoSheet must not be relied on after that.
void HCPrefsWinController::showInfoSheet(const QString& title, const QString& message)
{
    auto* box = new QMessageBox(QMessageBox::Information, title, title, QMessageBox::Ok, window());
    box->setInformativeText(message);
    box->button(QMessageBox::Ok)->setText(tr("OK"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    AlertTitle::makeRoomForWholeTitle(*box);
    m_infoSheet = box;
    box->open();
}

void HCPrefsWinController::windowDidBecomeKey()
{
    if (!m_showInfoSheet)
        return;
    // Cleared before the sheet opens, because closing the sheet activates the window again and
    // would otherwise bring the message back.
    m_showInfoSheet = false;
    showInfoSheet(tr("The favorite location cannot be added."),
                  tr("Halcyon can save only up to 20 favorite locations for extraction. Not all selected locations "
                     "are added."));
}

bool HCPrefsWinController::eventFilter(QObject* watched, QEvent* event)
{
    // Queued, so the sheet opens after the activation event has been handled and not from inside
    // it. The event itself goes on to the normal handling.
    if (watched == m_window && event->type() == QEvent::WindowActivate)
        QMetaObject::invokeMethod(this, &HCPrefsWinController::windowDidBecomeKey, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}
