// The questions the workers ask and the reports of their failures. A worker
// that waits for an answer polls a pause flag; the sheet's end writes the
// answer and clears the flag. The three question sheets are begun only on
// the active window: otherwise they wait, and the window begins them when it
// becomes active, while the worker keeps waiting.
#include "HCMainWinController.h"

#include "HCAlert.h"
#include "HCDiskModel.h"
#include "HCDocument.h"
#include "HCDocumentFamily.h"
#include "HCPrefsModel.h"
#include "HCSheet.h"
#include "HCZipPassFormatter.h"
#include "Workspace.h"
#include "ui_HCOverwriteSheet.h"
#include "ui_HCParamsSheet.h"
#include "ui_HCPasswordSheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {
// Return codes of the password sheet, as the ZIP model reads them.
constexpr int kPasswordRetry = 1;
// The three password codes come back as returnCode in passwordSheetDidEnd and go on unchanged to
// setPasswordDecision, so a change here must be matched where the disk model reads the decision.
constexpr int kPasswordSkipFile = 0;
constexpr int kPasswordStop = 2;
// The overwrite sheet's default button carries 1, the other 0.
constexpr int kOverwriteDefault = 1;
constexpr int kOverwriteAlternate = 0;
// Escape gives up the whole operation, not only this item.
constexpr int kOverwriteCancel = -1;

// The width serves both forms of the parameters sheet. The height follows the page shown: 290 by
// 416 for ZIP, 290 by 164 for other types.
constexpr int kParamsWidth = 290;
constexpr int kZipParamsHeight = 416;
constexpr int kOtherParamsHeight = 164;

QString descriptionOf(const Notification& notification)
{
    return notification.userInfo.value(QStringLiteral("description")).toString();
}

// Shows the confirmation's error text exactly while the two fields differ.
void showPasswordMatch(QLineEdit* password, QLineEdit* confirmation, QWidget* mismatchText)
{
    mismatchText->setVisible(password->text() != confirmation->text());
}

}  // namespace

// The cast is there because window() is reached here through a non-const object; nothing is
// changed through it. While a dialog of its own is the active window, activeWindow() returns that
// dialog and the answer is false, so a question that comes then is put off.
bool HCMainWinController::isKeyWindow() const
{
    QWidget* window = const_cast<HCMainWinController*>(this)->window();
    return window && window->isVisible() && QApplication::activeWindow() == window;
}

// The sheets were filled in when their questions came, so here they need only begin. Each flag is
// cleared before its sheet begins: a further activation then finds nothing pending and does not
// begin the same question twice.
void HCMainWinController::windowDidBecomeKey()
{
    if (m_showAskSheet) {
        m_showAskSheet = false;
        beginParamsSheet();
    }
    if (m_shPassSheet) {
        m_shPassSheet = false;
        passwordSheet()->begin([this](int code) { passwordSheetDidEnd(code); });
    }
    if (m_shOverwriteSheet) {
        m_shOverwriteSheet = false;
        overwriteSheet()->begin([this](int code) { overwriteSheetDidEnd(code); });
    }
}

// The zero timer runs once control is back in the event loop, after the end handler that called
// this has returned. If the window is still not active by then, the flags stay set and
// windowDidBecomeKey takes them up at the next activation.
void HCMainWinController::beginPendingSheetsSoon()
{
    // A question that came while a sheet was up is begun once it has gone.
    QTimer::singleShot(0, this, [this] {
        if ((m_showAskSheet || m_shPassSheet || m_shOverwriteSheet) && isKeyWindow())
            windowDidBecomeKey();
    });
}

// Archiving parameters -----------------------------------------------------------

HCSheet* HCMainWinController::paramsSheet()
{
    // Built at the first request and then kept. The fields thus hold their values between
    // showings, and askSheetDidEnd can still read them after the sheet has closed.
    if (!m_paramsSheet) {
        m_paramsUi = std::make_unique<Ui::HCParamsSheet>();
        auto* content = new QWidget;
        m_paramsUi->setupUi(content);
        m_paramsSheet = new HCSheet(window(), content, QDialog::Rejected);
        Ui::HCParamsSheet& ui = *m_paramsUi;
        // The numbers travel as item data: selectItemWithData finds the stored method by them and
        // askSheetDidEnd reads the chosen one back. The order and the titles of the items can
        // change freely, the numbers cannot without breaking stored settings.
        ui.encryptMethodButton->addItem(tr("Traditional"), 30007);
        ui.encryptMethodButton->addItem(tr("AES-128"), 30008);
        ui.encryptMethodButton->addItem(tr("AES-192"), 30009);
        ui.encryptMethodButton->addItem(tr("AES-256"), 30010);
        // The first showing starts from the document's stored settings;
        // later ones keep what the user chose.
        HCPrefsModel* prefs = preferences();
        HCDocument* doc = archiveDocument();
        // Without preferences or a document the fields keep what the form itself gives them.
        if (prefs && doc) {
            ui.compressionLevelSlider->setValue(prefs->compressionLevelForDocument(doc));
            ui.commentTextField->setText(prefs->commentForDocument(doc));
            ui.passwordCheckbox->setChecked(prefs->usesPasswordForDocument(doc));
            // The stored password goes into both fields, so they match from the start and an
            // untouched sheet hands the same password back.
            const QString password = HCPasswordFromData(prefs->passwordForDocument(doc));
            ui.passwordTextField->setText(password);
            ui.passConfirmTextField->setText(password);
            selectItemWithData(ui.encryptMethodButton, prefs->encryptMethodForDocument(doc));
            ui.preserveMacCheckbox->setChecked(prefs->preserveMacContentsForDocument(doc));
        }
        // The slider and the checkbox are not connected yet, so setting them above has told
        // nobody. The level's text is written by hand here, and usesPasswordAction below is called
        // directly for the same reason.
        ui.compressionLevelTextField->setText(QString::number(ui.compressionLevelSlider->value()));
        ui.passErrorTextField->hide();
        ui.passConfirmErrTextField->hide();
        HCZipPassFormatter::attachTo(ui.passwordTextField);
        HCZipPassFormatter::attachTo(ui.passConfirmTextField);
        usesPasswordAction();

        connect(ui.compressionLevelSlider, &QSlider::valueChanged, this, [this] { compressionLevelAction(); });
        connect(ui.passwordCheckbox, &QCheckBox::toggled, this, [this] { usesPasswordAction(); });
        connect(ui.confirmParamsButton, &QPushButton::clicked, this, [this] { confirmParamsAction(); });
        // textEdited comes from the user's typing and not from setText, so filling in the fields
        // by code does not run the checks. The lambdas copy the field's pointer, which tells the
        // shared handlers which of the two was edited or refused a key.
        for (QLineEdit* field : {ui.passwordTextField, ui.passConfirmTextField}) {
            connect(field, &QLineEdit::textEdited, this, [this, field] { controlTextDidChange(field); });
            connect(field, &QLineEdit::inputRejected, this, [this, field] { controlDidFailToValidate(field); });
        }
    }
    return m_paramsSheet;
}

// Prepares the sheet for the document's type and begins it if the window is active. All the
// preparation is done before that test, so a sheet that has to wait is already complete when
// windowDidBecomeKey begins it.
void HCMainWinController::showArchivingParamsSheet()
{
    m_showAskSheet = true;
    HCDocument* doc = archiveDocument();
    const QString type = doc ? doc->fileType() : QString();
    // This call must come before m_paramsUi is used, since the first call is what creates it.
    HCSheet* sheet = paramsSheet();
    Ui::HCParamsSheet& ui = *m_paramsUi;
    // Tar has no compression of its own, so there is no level to choose. The disabled slider still
    // keeps its value, and askSheetDidEnd still passes it on.
    ui.compressionLevelSlider->setEnabled(type != HCTarArchiveType);
    // Qt pulls the value down when the maximum drops below it. A slider at 9 moves to 8 for a Unix
    // compressed file, and valueChanged then makes compressionLevelAction write 8 beside it. A
    // later ZIP sheet allows 9 again but starts from 8.
    ui.compressionLevelSlider->setMaximum(type == HCUnixCompressedFileType ? 8 : 9);
    const bool zip = HCDocumentFamilyForType(type) == HCDocumentFamily::Zip;
    // Page 0 holds the ZIP settings, page 1 serves the other types.
    ui.sheetTabView->setCurrentIndex(zip ? 0 : 1);
    // The hidden page must not hold the shorter sheet open.
    ui.zipTab->setSizePolicy(zip ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                             zip ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    sheet->setFixedSize(kParamsWidth, zip ? kZipParamsHeight : kOtherParamsHeight);
    if (isKeyWindow()) {
        m_showAskSheet = false;
        beginParamsSheet();
    }
}

void HCMainWinController::beginParamsSheet()
{
    paramsSheet()->begin([this](int code) { askSheetDidEnd(code); });
}

void HCMainWinController::compressionLevelAction()
{
    const QString level = QString::number(m_paramsUi->compressionLevelSlider->value());
    // Writes the number only when it differs, so a slider signal that brings no new value leaves
    // the text field alone.
    if (m_paramsUi->compressionLevelTextField->text() != level)
        m_paramsUi->compressionLevelTextField->setText(level);
}

// Switching the password off only disables the fields. Their text stays, so switching it on again
// brings the typed password back.
void HCMainWinController::usesPasswordAction()
{
    const bool on = m_paramsUi->passwordCheckbox->isChecked();
    m_paramsUi->passwordTextField->setEnabled(on);
    m_paramsUi->passConfirmTextField->setEnabled(on);
    m_paramsUi->encryptMethodButton->setEnabled(on);
}

void HCMainWinController::confirmParamsAction()
{
    // Ends any edit in the sheet before the values are read.
    m_paramsSheet->setFocus();
    m_paramsSheet->done(QDialog::Accepted);
}

void HCMainWinController::askSheetDidEnd(int)
{
    // The add goes ahead whatever ended the sheet: there is nothing to cancel.
    Ui::HCParamsSheet& ui = *m_paramsUi;
    const QString password =
        ui.passwordTextField->text() == ui.passConfirmTextField->text() ? ui.passwordTextField->text() : QString();
    if (HCDocument* doc = archiveDocument())
        doc->setFileParameters({
            {HCCompressionLevelKey, ui.compressionLevelSlider->value()},
            {HCFileUsesPasswordKey, ui.passwordCheckbox->isChecked()},
            {HCFilePasswordKey, HCPasswordData(password)},
            {HCEncryptionMethodKey, ui.encryptMethodButton->currentData().toInt()},
            {HCFileCommentKey, ui.commentTextField->text()},
            {HCPreserveMacKey, ui.preserveMacCheckbox->isChecked()},
        });
    // The document must have its parameters before this call, so that the add runs with the
    // answers just given.
    startAddWorker();
    beginPendingSheetsSoon();
}

// m_paramsUi is null until the parameters sheet is first built, so it is tested before the
// comparison. For example, with "abc" and "ab" the mismatch text shows, and typing the missing "c"
// hides it again.
void HCMainWinController::controlTextDidChange(QLineEdit* field)
{
    if (m_paramsUi && (field == m_paramsUi->passwordTextField || field == m_paramsUi->passConfirmTextField)) {
        // An accepted edit of the password ends the complaint that controlDidFailToValidate put
        // up. The confirmation field has no such text to hide: its own text tells of a mismatch.
        if (field == m_paramsUi->passwordTextField)
            m_paramsUi->passErrorTextField->hide();
        showPasswordMatch(m_paramsUi->passwordTextField, m_paramsUi->passConfirmTextField,
                          m_paramsUi->passConfirmErrTextField);
    }
    accessoryTextDidChange(field);
}

// A refused key leaves the text as it was, so no textEdited follows and the error text stays until
// the next accepted edit. A refusal in the confirmation field gives just the beep from this
// method.
void HCMainWinController::controlDidFailToValidate(QLineEdit* field)
{
    if (m_paramsUi && field == m_paramsUi->passwordTextField)
        m_paramsUi->passErrorTextField->show();
    accessoryDidFailToValidate(field);
    QApplication::beep();
}

// Password -----------------------------------------------------------------------

HCSheet* HCMainWinController::passwordSheet()
{
    // One sheet serves all password questions of the window. Keeping it is also what keeps the
    // typed password between them.
    if (!m_passwordSheet) {
        m_passwordUi = std::make_unique<Ui::HCPasswordSheet>();
        auto* content = new QWidget;
        m_passwordUi->setupUi(content);
        // The Cancel button and the sheet's own cancel code are the same value, so
        // passwordSheetDidEnd has one stop case to pass on.
        m_passwordSheet = new HCSheet(window(), content, kPasswordStop);
        connect(m_passwordUi->passwordOkButton, &QPushButton::clicked, this,
                [this] { confirmPassword(kPasswordRetry); });
        connect(m_passwordUi->passwordSkipButton, &QPushButton::clicked, this,
                [this] { confirmPassword(kPasswordSkipFile); });
        connect(m_passwordUi->passwordCancelButton, &QPushButton::clicked, this,
                [this] { confirmPassword(kPasswordStop); });
    }
    return m_passwordSheet;
}

void HCMainWinController::showPasswordSheet(const Notification& notification)
{
    // Creates m_passwordUi on the first question, so it has to come before the description is
    // written. The text is set even if the sheet must wait.
    HCSheet* sheet = passwordSheet();
    m_passwordUi->passwordInfoTextField->setText(descriptionOf(notification));
    // The typed password stays from the last question, selected when the
    // sheet begins: typing replaces it, Return answers with it again.
    if (isKeyWindow())
        sheet->begin([this](int code) { passwordSheetDidEnd(code); });
    else
        m_shPassSheet = true;
}

// All three buttons end here. The tag becomes the sheet's result and arrives as returnCode in
// passwordSheetDidEnd.
void HCMainWinController::confirmPassword(int tag)
{
    m_passwordSheet->setFocus();
    m_passwordSheet->done(tag);
}

// The order is part of the handshake with the worker: first the password, then the decision, and
// the pause flag last. A worker that polls the flag would otherwise wake up before its answer is
// there. The password is stored after any of the three answers.
void HCMainWinController::passwordSheetDidEnd(int returnCode)
{
    if (HCDocument* doc = archiveDocument())
        doc->setFileParameters({{HCFilePasswordKey, HCPasswordData(m_passwordUi->askPasswordTextField->text())}});
    if (HCDiskModel* disk = diskModel()) {
        disk->setPasswordDecision(returnCode);
        disk->setPaused(false);
    }
    beginPendingSheetsSoon();
}

// Overwrite ----------------------------------------------------------------------

HCSheet* HCMainWinController::overwriteSheet()
{
    if (!m_overwriteSheet) {
        m_overwriteUi = std::make_unique<Ui::HCOverwriteSheet>();
        auto* content = new QWidget;
        m_overwriteUi->setupUi(content);
        // Neither button carries this code, so overwriteSheetDidEnd can tell giving up from a
        // plain no.
        m_overwriteSheet = new HCSheet(window(), content, kOverwriteCancel);
        connect(m_overwriteUi->overwriteDefaultButton, &QPushButton::clicked, this,
                [this] { overwriteAction(kOverwriteDefault); });
        connect(m_overwriteUi->overwriteAlternateButton, &QPushButton::clicked, this,
                [this] { overwriteAction(kOverwriteAlternate); });
    }
    return m_overwriteSheet;
}

void HCMainWinController::showOverwriteSheet(const Notification& notification)
{
    HCSheet* sheet = overwriteSheet();
    Ui::HCOverwriteSheet& ui = *m_overwriteUi;
    ui.overwriteTitleTextField->setText(notification.userInfo.value(QStringLiteral("title")).toString());
    ui.overwriteMessageTextField->setText(notification.userInfo.value(QStringLiteral("message")).toString());
    // Unlike the password, this choice does not carry over: every question starts with the box
    // cleared, so an earlier tick cannot decide for the files of a later operation.
    ui.applyOverwriteToAllCheckbox->setChecked(false);
    // An archive that cannot delete entries cannot replace one either.
    HCDocument* doc = archiveDocument();
    // Kept in a member because overwriteSheetDidEnd needs it after the sheet has gone. While
    // archiving, a missing document counts like one whose entries cannot be deleted. While
    // extracting, isArchiving is false and both answers are offered.
    m_overwriteSkipsOnly =
        notification.userInfo.value(QStringLiteral("isArchiving")).toBool() && !(doc && doc->areFilesDeletable());
    // Both the title and the visibility are set each time, because the same sheet may have been
    // used for the other kind of question before.
    ui.overwriteDefaultButton->setText(m_overwriteSkipsOnly ? tr("Skip") : tr("Yes"));
    ui.overwriteAlternateButton->setVisible(!m_overwriteSkipsOnly);
    if (isKeyWindow())
        sheet->begin([this](int code) { overwriteSheetDidEnd(code); });
    else
        m_shOverwriteSheet = true;
}

void HCMainWinController::overwriteAction(int tag)
{
    m_overwriteSheet->done(tag);
}

void HCMainWinController::overwriteSheetDidEnd(int returnCode)
{
    // The cancel comes before the worker is released below, so that the operation is already being
    // given up when the worker goes on. The code then also yields false for overwriting, as -1 is
    // not kOverwriteDefault.
    if (returnCode == kOverwriteCancel)
        cancelAction(m_overwriteSheet);
    if (HCTreeModel* tree = treeModel()) {
        tree->setApplyOverwriteToAll(m_overwriteUi->applyOverwriteToAllCheckbox->isChecked());
        // "Skip" keeps the entry that is there.
        tree->setOverwrite(returnCode == kOverwriteDefault && !m_overwriteSkipsOnly);
        // This question waits on the tree model's own flag, not on the disk model's pause that the
        // password question uses. It is cleared last, after both answers are written.
        tree->setInfoPaused(false);
    }
    beginPendingSheetsSoon();
}

// Reports ------------------------------------------------------------------------

void HCMainWinController::showInfoForFileIOError(const Notification& notification)
{
    // This report clears no pause flag. Its end merely gives a waiting question its turn.
    QMessageBox* box = HCMakeAlert(window(), QMessageBox::Critical, tr("File I/O error"), descriptionOf(notification));
    box->addButton(tr("OK"), QMessageBox::AcceptRole);
    connect(box, &QMessageBox::finished, this, [this] { beginPendingSheetsSoon(); });
    box->open();
}

void HCMainWinController::showInfoForProcessWarning(const Notification& notification)
{
    // What an add leaves out is told in words of adding.
    const QString title =
        m_addsRunning > 0 ? tr("Cannot add all selected files") : tr("Cannot extract all selected files");
    QMessageBox* box = HCMakeAlert(window(), QMessageBox::Warning, title, descriptionOf(notification));
    box->addButton(tr("OK"), QMessageBox::AcceptRole);
    // The model may be destroyed while the box is open. The QPointer then becomes null and the
    // handler leaves it alone.
    QPointer<HCDiskModel> model(diskModel());
    // finished comes however the box is closed, so the pause is cleared after Escape as well as
    // after OK.
    connect(box, &QMessageBox::finished, this, [this, model] {
        if (model)
            model->setPaused(false);
        beginPendingSheetsSoon();
    });
    box->open();
}

void HCMainWinController::showOpenWarningSheet(const Notification& notification)
{
    // The multivolume title belongs to a later volume opened alone; any other warning after
    // opening tells of what could not be read.
    const auto* model = qobject_cast<const HCDiskModel*>(notification.object);
    // A notification from an object that is not a disk model gives a null cast and so the general
    // title.
    const bool laterVolume = model && model->warningOnOpen();
    QMessageBox* box = HCMakeAlert(window(), QMessageBox::Information,
                                 laterVolume ? tr("Starting volume(s) not opened") : tr("Error reading file"),
                                 descriptionOf(notification));
    box->addButton(tr("OK"), QMessageBox::AcceptRole);
    connect(box, &QMessageBox::finished, this, [this] { beginPendingSheetsSoon(); });
    box->open();
}

void HCMainWinController::showDefaultPreviewAppSheet(const Notification& notification)
{
    const QString file = notification.userInfo.value(QStringLiteral("fileName")).toString();
    QMessageBox* box = HCMakeAlert(window(), QMessageBox::Information, tr("Cannot preview file"),
                                 tr("There is no default application specified to open file \"%1\".")
                                     .arg(QFileInfo(file).fileName()));
    QAbstractButton* choose = box->addButton(tr("Choose Application..."), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Closing the box without a button press also counts as a cancel here. After "Choose
    // Application..." the next panel takes the box's place, so pending questions are not begun on
    // top of it.
    connect(box, &QMessageBox::finished, this, [this, box, choose, file] {
        if (box->clickedButton() == choose)
            chooseApplicationToOpen(file);
        else
            beginPendingSheetsSoon();
    });
    box->open();
}

void HCMainWinController::chooseApplicationToOpen(const QString& file)
{
    // Opens this file once; the file type's default stays as it was.
    runApplicationPanel([file](const QString& application) { Workspace::openFile(file, application); });
}
