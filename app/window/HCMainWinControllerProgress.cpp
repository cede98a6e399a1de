// The status line and, while a model works, the progress row with its
// cancel button. Renaming in place is off while a model works.
#include "HCMainWinController.h"

#include "HCBrowser.h"
#include "HCDiskModel.h"
#include "HCDocument.h"
#include "ui_HCMainWindow.h"

#include <QProgressBar>

namespace {
struct ModelState {
    QString status;
    bool processing = false;
};

ModelState stateOf(QObject* model)
{
    if (auto* tree = qobject_cast<HCTreeModel*>(model))
        return {tree->statusInfo(), tree->isProcessingDocument()};
    if (auto* disk = qobject_cast<HCDiskModel*>(model))
        return {disk->statusInfo(), disk->isProcessingDocument()};
    return {};
}
}  // namespace

void HCMainWinController::updateStatusInfo(const Notification* notification)
{
    if (!m_ui)
        return;
    const ModelState state = notification ? stateOf(notification->object) : stateOf(diskModel());
    const bool processing = notification && state.processing;
    m_ui->statusInfoTextField->setText(state.status);
    const bool working = !m_ui->cancelButton->isHidden();
    if (!working && processing) {
        m_ui->progressInfoTextField->clear();
        m_ui->progressInfoProgressBar->setRange(0, 0);
        m_ui->progressInfoButton->show();
        m_ui->cancelButton->show();
        m_ui->progressInfoButton->setChecked(true);
        toggleProgressInfoAction(m_ui->progressInfoButton);
        setViewsEditable(false);
    } else if (working && !processing) {
        m_ui->progressInfoButton->setChecked(false);
        toggleProgressInfoAction(m_ui->progressInfoButton);
        m_ui->progressInfoButton->hide();
        m_ui->cancelButton->hide();
        m_ui->progressInfoProgressBar->setRange(0, 0);
        setViewsEditable(true);
    }
}

void HCMainWinController::updateProgressInfo(const Notification& notification)
{
    auto* disk = qobject_cast<HCDiskModel*>(notification.object);
    if (!m_ui || !disk)
        return;
    if (m_ui->progressInfoProgressBar->maximum() == 0)
        m_ui->progressInfoProgressBar->setRange(0, 100);
    if (disk->progressInfo().isEmpty())
        return;
    m_ui->progressInfoTextField->setText(disk->progressInfo());
    m_ui->progressInfoProgressBar->setValue(int(disk->progressDone()));
}

void HCMainWinController::toggleProgressInfoAction(QObject*)
{
    if (m_ui)
        m_ui->progressRow->setVisible(m_ui->progressInfoButton->isChecked());
}

void HCMainWinController::setViewsEditable(bool editable)
{
    HCDocument* doc = archiveDocument();
    if (!doc || !doc->areFilesRenamable())
        return;
    m_iconView->setEditable(editable);
    m_outlineView->setEditable(editable);
    m_browser->setEditable(editable);
    m_tableView->setColumnEditable(HCNameKey, editable);
}
