// The accessory that the save panel of a new archive shows: the archive type
// (which changes the document's type and the panel's extension) and the
// settings of each type, read back when the new archive is written.
#include "HCMainWinController.h"

#include "HCDigitOnlyFormatter.h"
#include "HCDocument.h"
#include "HCPrefsModel.h"
#include "HCZipDiskModel.h"
#include "HCZipPassFormatter.h"
#include "SavePanel.h"
#include "ui_HCSaveAccessory.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace {
// The pop-up items carry these tags as their data, and rowFor compares them with kRows. The tar
// tag is the same number as the first tar compression, 26001; the two do not clash because they
// sit in separate pop-ups and separate fields of a row.
constexpr int kZipTypeTag = 26000;
constexpr int kTarTypeTag = 26001;
constexpr int kDiskImageTypeTag = 26008;
constexpr int kIsoTypeTag = 26014;

// Page indexes of archiveTypeTabView. The OK rule and newArchiveParameters both switch on them, so
// they must keep to the order of the pages in the form.
constexpr int kZipTab = 0;
constexpr int kTarTab = 1;
constexpr int kDiskImageTab = 2;
constexpr int kIsoTab = 3;

constexpr int kKilobyteTag = 26950;
constexpr int kMegabyteTag = 26951;
constexpr int kGigabyteTag = 26952;

// Ties one choice in the pop-ups to its settings page, file extension and document type. Tar takes
// four rows, one for each compression, because each compression is a document type of its own.
struct ArchiveTypeRow {
    int typeTag;
    int compressionTag;  // the tar row's compression, 0 for the others
    int tab;
    const char* extension;
    // An address instead of a copy, so the table does not read the type strings while globals are
    // still being constructed.
    const QString* type;
};

const ArchiveTypeRow kRows[] = {
    {kZipTypeTag, 0, kZipTab, "zip", &HCZipArchiveType},
    {kTarTypeTag, 26001, kTarTab, "tar", &HCTarArchiveType},
    {kTarTypeTag, 26002, kTarTab, "tgz", &HCGzipCompressedFileType},
    {kTarTypeTag, 26003, kTarTab, "tbz", &HCBzip2CompressedFileType},
    {kTarTypeTag, 26004, kTarTab, "Z", &HCUnixCompressedFileType},
    {kDiskImageTypeTag, 0, kDiskImageTab, "dmg", &HCDiskImageType},
    {kIsoTypeTag, 0, kIsoTab, "iso", &HCIsoDiskImageType},
};

// The compression counts for tar only: (26001, 26003) finds the "tbz" row, while (26000, 26003)
// finds the zip row whatever the compression pop-up holds. A tag with no row, such as the 0 read
// from an empty pop-up, gives nullptr.
const ArchiveTypeRow* rowFor(int typeTag, int compressionTag)
{
    for (const ArchiveTypeRow& row : kRows)
        if (row.typeTag == typeTag && (typeTag != kTarTypeTag || row.compressionTag == compressionTag))
            return &row;
    return nullptr;
}

// The way back from a document's type to the pop-up choices; nullptr for a type that the accessory
// has no row for.
const ArchiveTypeRow* rowForType(const QString& type)
{
    for (const ArchiveTypeRow& row : kRows)
        if (*row.type == type)
            return &row;
    return nullptr;
}


void addSizeUnits(QComboBox* box)
{
    box->addItem(QObject::tr("KB"), kKilobyteTag);
    box->addItem(QObject::tr("MB"), kMegabyteTag);
    box->addItem(QObject::tr("GB"), kGigabyteTag);
}

// Shows a size in bytes in the largest unit that divides it.
void showSize(quint64 bytes, QLineEdit* field, QComboBox* unit)
{
    // Megabytes are the starting choice and also the unit shown for size 0. Traced: 3221225472
    // bytes shows 3 GB, and 1572864 bytes, which is one and a half megabytes, shows 1536 KB.
    int tag = kMegabyteTag;
    quint64 number = bytes / 1048576;
    // Zero is divisible by everything, so without the first test it would select gigabytes.
    if (bytes != 0 && bytes % 1073741824 == 0) {
        tag = kGigabyteTag;
        number = bytes / 1073741824;
    } else if (bytes % 1048576 != 0) {
        tag = kKilobyteTag;
        number = bytes / 1024;
    }
    // A size of zero leaves the field empty instead of showing "0".
    field->setText(number ? QString::number(number) : QString());
    HCMainWinController::selectItemWithData(unit, tag);
}

// The reverse of showSize: "1536" with KB passes 1536 and 26950 on to volumeSizeFor. An empty
// field converts to 0.
quint64 sizeOf(const QLineEdit* field, const QComboBox* unit)
{
    return HCZipDiskModel::volumeSizeFor(field->text().toLongLong(), unit->currentData().toInt());
}
}  // namespace

void HCMainWinController::selectItemWithData(QComboBox* box, int data)
{
    const int index = box->findData(data);
    // findData gives -1 for missing data, and setting that index would clear the selection; the
    // guard keeps the present choice.
    if (index >= 0)
        box->setCurrentIndex(index);
}

QWidget* HCMainWinController::saveAccessoryView()
{
    // Built on the first call and then handed out again with whatever the user entered. The view
    // is held by a QPointer, so once the widget is destroyed the next call builds and fills a new
    // one.
    if (m_saveAccessoryView)
        return m_saveAccessoryView;
    m_accessoryUi = std::make_unique<Ui::HCSaveAccessory>();
    m_saveAccessoryView = new QWidget;
    m_accessoryUi->setupUi(m_saveAccessoryView);
    Ui::HCSaveAccessory& ui = *m_accessoryUi;

    // Only the types that a new, empty archive can be made of.
    const struct {
        int tag;
        QString title;
        const QString* type;
    } types[] = {{kZipTypeTag, tr("ZIP archive"), &HCZipArchiveType},
                 {kTarTypeTag, tr("Tar archive"), &HCTarArchiveType},
                 {kDiskImageTypeTag, tr("Disk image"), &HCDiskImageType},
                 {kIsoTypeTag, tr("ISO image"), &HCIsoDiskImageType}};
    for (const auto& type : types)
        if (HCDocument::canCreateType(*type.type))
            ui.archiveTypeButton->addItem(type.title, type.tag);
    ui.tarCompressionButton->addItem(tr("None"), 26001);
    ui.tarCompressionButton->addItem(tr("gzip"), 26002);
    ui.tarCompressionButton->addItem(tr("bzip2"), 26003);
    ui.tarCompressionButton->addItem(tr("Unix compress"), 26004);
    ui.dmgFormatButton->addItem(tr("Compressed"), 26009);
    ui.dmgFormatButton->addItem(tr("Compressed (bzip2)"), 26010);
    ui.dmgFormatButton->addItem(tr("Compressed (ADC)"), 26011);
    ui.dmgFormatButton->addItem(tr("Read-only"), 26012);
    ui.dmgFormatButton->addItem(tr("Read-write"), 26013);
    addSizeUnits(ui.zipVolumeSizeButton);
    addSizeUnits(ui.dmgVolumeSizeButton);
    HCDigitOnlyFormatter::attachTo(ui.zipVolumeSizeTextField);
    HCDigitOnlyFormatter::attachTo(ui.dmgVolumeSizeTextField);
    HCZipPassFormatter::attachTo(ui.dmgPasswordTextField);
    HCZipPassFormatter::attachTo(ui.dmgPassConfirmTextField);

    // It starts from the stored settings of new archives.
    if (HCPrefsModel* prefs = preferences()) {
        ui.zipArchiveCommentTextView->setPlainText(prefs->zipArchiveComment());
        showSize(prefs->zipVolumeSize(), ui.zipVolumeSizeTextField, ui.zipVolumeSizeButton);
        selectItemWithData(ui.dmgFormatButton, prefs->dmgFormat());
        showSize(prefs->dmgVolumeSize(), ui.dmgVolumeSizeTextField, ui.dmgVolumeSizeButton);
        ui.dmgPasswordCheckbox->setChecked(prefs->dmgUsesPassword());
        const QString password = HCPasswordFromData(prefs->dmgPassword());
        ui.dmgPasswordTextField->setText(password);
        // The stored password goes into both fields, so that they match from the start and the OK
        // rule does not hold up a user who changes nothing.
        ui.dmgPassConfirmTextField->setText(password);
        const QStringList systems = prefs->isoFileSystems();
        // With no stored list the form's own check marks stay. Clearing all three boxes here would
        // leave the ISO page with OK disabled.
        if (!systems.isEmpty()) {
            ui.isoISOCheckbox->setChecked(systems.contains(QStringLiteral("ISO9660")));
            ui.isoUDFCheckbox->setChecked(systems.contains(QStringLiteral("UDF")));
            ui.isoHFSCheckbox->setChecked(systems.contains(QStringLiteral("HFS+")));
        }
    }
    ui.dmgPassErrorTextField->hide();
    ui.dmgPassConfirmErrTextField->hide();
    auto* isoConflict = new QLabel(tr("UDF cannot go into one image with HFS+ here: the image gets ISO 9660 and HFS+."), ui.isoLabel->parentWidget());
    // isoFileSystemAction finds the label by this name, since it is made here and is not a member
    // of the form's class.
    isoConflict->setObjectName(QStringLiteral("isoConflictTextField"));
    isoConflict->setWordWrap(true);
    isoConflict->hide();
    ui.isoLayout->addWidget(isoConflict);
    // The signals are not connected yet, so these two calls bring the enabled fields and the
    // conflict label into line with the values just loaded.
    dmgPasswordAction();
    isoFileSystemAction();
    // Shows the document's present type. For a "tgz" document this selects Tar, then gzip, then
    // the tar page.
    if (HCDocument* doc = archiveDocument())
        if (const ArchiveTypeRow* row = rowForType(doc->fileType())) {
            selectItemWithData(ui.archiveTypeButton, row->typeTag);
            if (row->typeTag == kTarTypeTag)
                selectItemWithData(ui.tarCompressionButton, row->compressionTag);
            ui.archiveTypeTabView->setCurrentIndex(row->tab);
        }

    // Connected last, because toggled and currentChanged also fire for changes made by code, and
    // the filling above would otherwise run the handlers on a half-filled form.
    connect(ui.archiveTypeButton, &QComboBox::activated, this, [this] { archiveTypeAction(); });
    connect(ui.tarCompressionButton, &QComboBox::activated, this, [this] { tarCompressionAction(); });
    // Each page has its own condition for OK, so turning the page must judge it again.
    connect(ui.archiveTypeTabView, &QStackedWidget::currentChanged, this, [this] { updateSavePanelOkButton(); });
    connect(ui.dmgPasswordCheckbox, &QCheckBox::toggled, this, [this] { dmgPasswordAction(); });
    for (QCheckBox* box : {ui.isoISOCheckbox, ui.isoUDFCheckbox, ui.isoHFSCheckbox})
        connect(box, &QCheckBox::toggled, this, [this] { isoFileSystemAction(); });
    for (QLineEdit* field : {ui.dmgPasswordTextField, ui.dmgPassConfirmTextField}) {
        connect(field, &QLineEdit::textEdited, this, [this, field] { controlTextDidChange(field); });
        connect(field, &QLineEdit::inputRejected, this, [this, field] { controlDidFailToValidate(field); });
    }
    return m_saveAccessoryView;
}

void HCMainWinController::setSavePanelOkButton(QPushButton* button)
{
    // A null button is accepted: no validator is set then, and the update below does nothing.
    m_savePanelOkButton = button;
    // The panel's own checks would enable it again behind the accessory's back.
    if (auto* panel = button ? qobject_cast<SavePanel*>(button->window()) : nullptr)
        panel->setOkButtonValidator([this] { return isSavePanelOkAllowed(); });
    updateSavePanelOkButton();
}

void HCMainWinController::archiveTypeAction()
{
    Ui::HCSaveAccessory& ui = *m_accessoryUi;
    const int tag = ui.archiveTypeButton->currentData().toInt();
    // Turned here as well because applyArchiveType returns before it touches the page when the
    // document already has the chosen type.
    if (tag == kTarTypeTag)
        ui.archiveTypeTabView->setCurrentIndex(kTarTab);
    // With Tar chosen, the compression pop-up decides the type: gzip there gives the "tgz" row at
    // once.
    if (const ArchiveTypeRow* row = rowFor(tag, ui.tarCompressionButton->currentData().toInt()))
        applyArchiveType(*row->type, QString::fromLatin1(row->extension), row->tab, true);
}

void HCMainWinController::tarCompressionAction()
{
    // This pop-up belongs to the tar page, so the type and extension change but the page stays.
    if (const ArchiveTypeRow* row = rowFor(kTarTypeTag, m_accessoryUi->tarCompressionButton->currentData().toInt()))
        applyArchiveType(*row->type, QString::fromLatin1(row->extension), row->tab, false);
}

void HCMainWinController::applyArchiveType(const QString& type, const QString& extension, int tab, bool selectTab)
{
    HCDocument* doc = archiveDocument();
    // Choosing the present type again leaves the page, the panel's extension and the document as
    // they are.
    if (!doc || doc->fileType() == type)
        return;
    if (selectTab)
        m_accessoryUi->archiveTypeTabView->setCurrentIndex(tab);
    // The accessory's window is the panel only while the view sits inside it; otherwise the cast
    // gives null and just the document's type changes.
    if (auto* panel = qobject_cast<SavePanel*>(m_saveAccessoryView->window()))
        panel->setRequiredFileType(extension);
    doc->setFileType(type);
}

void HCMainWinController::dmgPasswordAction()
{
    // Disabling the fields keeps their text, so switching the box off and on again does not lose a
    // typed password.
    const bool on = m_accessoryUi->dmgPasswordCheckbox->isChecked();
    m_accessoryUi->dmgPasswordTextField->setEnabled(on);
    m_accessoryUi->dmgPassConfirmTextField->setEnabled(on);
    updateSavePanelOkButton();
}

void HCMainWinController::isoFileSystemAction()
{
    const Ui::HCSaveAccessory& ui = *m_accessoryUi;
    // The label only informs. Having both boxes checked does not disable OK, and
    // newArchiveParameters still lists both systems.
    if (auto* conflict = m_saveAccessoryView->findChild<QLabel*>(QStringLiteral("isoConflictTextField")))
        conflict->setVisible(ui.isoUDFCheckbox->isChecked() && ui.isoHFSCheckbox->isChecked());
    updateSavePanelOkButton();
}

void HCMainWinController::accessoryTextDidChange(QLineEdit* field)
{
    if (!m_accessoryUi)
        return;
    Ui::HCSaveAccessory& ui = *m_accessoryUi;
    // Edits in any other field are ignored, as are those that come before the accessory exists.
    if (field != ui.dmgPasswordTextField && field != ui.dmgPassConfirmTextField)
        return;
    // An accepted edit takes back the message that accessoryDidFailToValidate showed for a
    // rejected one.
    if (field == ui.dmgPasswordTextField)
        ui.dmgPassErrorTextField->hide();
    // Edits in either field compare both, so "abc" against "ab" shows the message until the last
    // letter is typed.
    ui.dmgPassConfirmErrTextField->setVisible(ui.dmgPasswordTextField->text() != ui.dmgPassConfirmTextField->text());
    updateSavePanelOkButton();
}

void HCMainWinController::accessoryDidFailToValidate(QLineEdit* field)
{
    // Only the password field has a message for rejected input; a rejection in the confirmation
    // field changes nothing here.
    if (m_accessoryUi && field == m_accessoryUi->dmgPasswordTextField)
        m_accessoryUi->dmgPassErrorTextField->show();
}

bool HCMainWinController::isSavePanelOkAllowed() const
{
    if (!m_accessoryUi)
        return true;
    const Ui::HCSaveAccessory& ui = *m_accessoryUi;
    // Only the visible page is judged, so passwords that differ on the disk image page do not
    // block a zip archive.
    switch (ui.archiveTypeTabView->currentIndex()) {
    case kIsoTab:
        // An image needs at least one file system.
        return ui.isoISOCheckbox->isChecked() || ui.isoUDFCheckbox->isChecked() || ui.isoHFSCheckbox->isChecked();
    case kDiskImageTab:
        return !ui.dmgPasswordCheckbox->isChecked()
               || ui.dmgPasswordTextField->text() == ui.dmgPassConfirmTextField->text();
    default:
        return true;
    }
}

void HCMainWinController::updateSavePanelOkButton()
{
    if (m_savePanelOkButton)
        m_savePanelOkButton->setEnabled(isSavePanelOkAllowed());
}

QVariantMap HCMainWinController::newArchiveParameters() const
{
    // Without an accessory there are no settings to report, and the map is empty.
    if (!m_accessoryUi)
        return {};
    const Ui::HCSaveAccessory& ui = *m_accessoryUi;
    QVariantMap settings;
    // Only the visible page's settings are reported. Tar falls to the default and gives an empty
    // map: its compression is already in the document's type, set by applyArchiveType.
    switch (ui.archiveTypeTabView->currentIndex()) {
    case kZipTab:
        settings.insert(HCArchiveCommentKey, ui.zipArchiveCommentTextView->toPlainText());
        settings.insert(HCVolumeSizeKey, sizeOf(ui.zipVolumeSizeTextField, ui.zipVolumeSizeButton));
        break;
    case kDiskImageTab: {
        settings.insert(HCArchiveFormatKey, ui.dmgFormatButton->currentData().toInt());
        settings.insert(HCVolumeSizeKey, sizeOf(ui.dmgVolumeSizeTextField, ui.dmgVolumeSizeButton));
        const bool usesPassword = ui.dmgPasswordCheckbox->isChecked();
        settings.insert(HCArchiveUsesPasswordKey, usesPassword);
        // The field may still hold text while the box is off, so the box decides whether that text
        // is passed on.
        settings.insert(HCArchivePasswordKey, HCPasswordData(usesPassword ? ui.dmgPasswordTextField->text() : QString()));
        break;
    }
    case kIsoTab: {
        // The names must stay the same as those saveAccessoryView looks for in the stored list.
        QStringList systems;
        if (ui.isoISOCheckbox->isChecked())
            systems << QStringLiteral("ISO9660");
        if (ui.isoUDFCheckbox->isChecked())
            systems << QStringLiteral("UDF");
        if (ui.isoHFSCheckbox->isChecked())
            systems << QStringLiteral("HFS+");
        settings.insert(HCArchiveFileSystemsKey, systems);
        break;
    }
    default:
        break;
    }
    return settings;
}
