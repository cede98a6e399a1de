// The questions the workers ask and the reports of their failures, as plain
// window-modal panels: a worker that waits for an answer goes on when the
// panel ends.
#include "HCMainWinController.h"

#include "HCDiskModel.h"
#include "HCDocument.h"
#include "HCPrefsModel.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {
QMessageBox* makeAlert(QWidget* window, QMessageBox::Icon icon, const QString& title, const QString& message)
{
    auto* box = new QMessageBox(icon, title, title, QMessageBox::NoButton, window);
    // Shown as given: a file name may hold anything.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(message);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}
}  // namespace

void HCMainWinController::showArchivingParamsSheet()
{
    // The settings stored for the document's type stand in for the
    // parameters the user would choose.
    HCPrefsModel* prefs = preferences();
    HCDocument* doc = archiveDocument();
    if (prefs && doc)
        doc->setFileParameters({
            {HCCompressionLevelKey, prefs->compressionLevelForDocument(doc)},
            {HCFileUsesPasswordKey, prefs->usesPasswordForDocument(doc)},
            {HCFilePasswordKey, prefs->passwordForDocument(doc)},
            {HCEncryptionMethodKey, prefs->encryptMethodForDocument(doc)},
            {HCFileCommentKey, prefs->commentForDocument(doc)},
            {HCPreserveMacKey, prefs->preserveMacContentsForDocument(doc)},
        });
    startWorker([params = m_archivingParams](HCTreeModel* tree) { tree->insertChildrenWithParams(params); });
}

void HCMainWinController::showOverwriteSheet(const Notification& notification)
{
    HCTreeModel* tree = treeModel();
    HCDocument* doc = archiveDocument();
    if (!tree)
        return;
    const bool archiving = notification.userInfo.value(QStringLiteral("isArchiving")).toBool();
    QMessageBox* box = makeAlert(window(), QMessageBox::Question, notification.userInfo.value("title").toString(),
                                 notification.userInfo.value("message").toString());
    const bool canReplace = !archiving || (doc && doc->areFilesDeletable());
    QPushButton* yes = box->addButton(canReplace ? tr("Yes") : tr("Skip"), QMessageBox::YesRole);
    if (canReplace)
        box->addButton(tr("No"), QMessageBox::NoRole);
    auto* all = new QCheckBox(tr("Apply to all"), box);
    box->setCheckBox(all);
    box->setDefaultButton(yes);
    QPointer<HCTreeModel> model(tree);
    connect(box, &QMessageBox::buttonClicked, this, [model, yes, all, canReplace](QAbstractButton* button) {
        if (!model)
            return;
        model->setApplyOverwriteToAll(all->isChecked());
        model->setOverwrite(canReplace && button == yes);
        model->setInfoPaused(false);
    });
    box->open();
}

void HCMainWinController::showPasswordSheet(const Notification& notification)
{
    HCDiskModel* disk = diskModel();
    HCDocument* doc = archiveDocument();
    if (!disk || !doc)
        return;
    auto* dialog = new QInputDialog(window());
    dialog->setWindowTitle(tr("Password"));
    dialog->setLabelText(notification.userInfo.value(QStringLiteral("description")).toString());
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<HCDiskModel> model(disk);
    QPointer<HCDocument> document(doc);
    connect(dialog, &QInputDialog::finished, this, [dialog, model, document](int result) {
        if (!model || !document)
            return;
        document->setFileParameters({{HCFilePasswordKey, HCPasswordData(dialog->textValue())}});
        // 1 tries again with the password; anything else gives up.
        model->setPasswordDecision(result == QDialog::Accepted ? 1 : 2);
        model->setPaused(false);
    });
    dialog->open();
}

void HCMainWinController::showInfoForFileIOError(const Notification& notification)
{
    QMessageBox* box = makeAlert(window(), QMessageBox::Critical, tr("File I/O error"),
                                 notification.userInfo.value(QStringLiteral("description")).toString());
    box->addButton(QMessageBox::Ok);
    box->open();
}

void HCMainWinController::showInfoForProcessWarning(const Notification& notification)
{
    QMessageBox* box = makeAlert(window(), QMessageBox::Warning, tr("Cannot extract all selected files"),
                                 notification.userInfo.value(QStringLiteral("description")).toString());
    box->addButton(QMessageBox::Ok);
    QPointer<HCDiskModel> model(diskModel());
    connect(box, &QMessageBox::finished, this, [model] {
        if (model)
            model->setPaused(false);
    });
    box->open();
}

void HCMainWinController::showOpenWarningSheet(const Notification& notification)
{
    QMessageBox* box = makeAlert(window(), QMessageBox::Information, tr("Starting volume(s) not opened"),
                                 notification.userInfo.value(QStringLiteral("description")).toString());
    box->addButton(QMessageBox::Ok);
    box->open();
}

void HCMainWinController::showDefaultPreviewAppSheet(const Notification& notification)
{
    const QString file = notification.userInfo.value(QStringLiteral("fileName")).toString();
    QMessageBox* box = makeAlert(window(), QMessageBox::Information, tr("Cannot preview file"),
                                 tr("There is no default application specified to open file \"%1\".")
                                     .arg(QFileInfo(file).fileName()));
    box->addButton(QMessageBox::Ok);
    box->open();
}
