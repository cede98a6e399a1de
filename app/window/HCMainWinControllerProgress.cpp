// The status line and, while a model works, the progress row with its
// cancel button. The row shows by growing the window at its bottom, so the
// views keep their height. Renaming in place is off while a model works.
#include "HCMainWinController.h"

#include "HCBrowser.h"
#include "HCDiskModel.h"
#include "HCDocument.h"
#include "HCMiddleTruncatingLabel.h"
#include "ui_HCMainWindow.h"

#include <QProgressBar>

namespace {
constexpr int kProgressRowHeight = 20;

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

void setIndeterminate(QProgressBar* bar)
{
    bar->setRange(0, 0);
}
}  // namespace

void HCMainWinController::updateStatusInfo(const Notification* notification)
{
    if (!m_ui)
        return;
    // Judged by the poster's own flag: the other model may still be at work.
    const ModelState state = notification ? stateOf(notification->object) : stateOf(diskModel());
    const bool processing = notification && state.processing;
    m_ui->statusInfoTextField->setFullText(state.status);
    if (m_ui->progressInfoButton->isHidden()) {
        if (!processing)
            return;
        m_ui->progressInfoTextField->clear();
        m_ui->progressInfoTextField->hide();
        m_ui->progressInfoButton->show();
        // A closing document's work cannot be cancelled: it is written back.
        HCDocument* doc = archiveDocument();
        m_ui->cancelButton->setVisible(!(doc && doc->isClosing()));
        setIndeterminate(m_ui->progressInfoProgressBar);
        m_ui->progressInfoButton->setChecked(true);
        toggleProgressInfoAction(m_ui->progressInfoButton);
        setViewsEditable(false);
        return;
    }
    if (processing)
        return;
    if (m_ui->progressInfoButton->isChecked()) {
        m_ui->progressInfoButton->setChecked(false);
        toggleProgressInfoAction(m_ui->progressInfoButton);
    }
    m_ui->progressInfoButton->hide();
    m_ui->cancelButton->hide();
    setViewsEditable(true);
    setIndeterminate(m_ui->progressInfoProgressBar);
}

void HCMainWinController::updateProgressInfo(const Notification& notification)
{
    auto* disk = qobject_cast<HCDiskModel*>(notification.object);
    if (!m_ui || !disk)
        return;
    QProgressBar* bar = m_ui->progressInfoProgressBar;
    // The first report of an operation ends the indeterminate phase.
    if (bar->maximum() == 0)
        bar->setRange(0, 100);
    const QString text = disk->progressInfo();
    if (text.isEmpty())
        return;
    QLabel* field = m_ui->progressInfoTextField;
    if (field->text() != text) {
        field->setText(text);
        // The text keeps its right edge; the bar gives up what it gains.
        field->setFixedWidth(field->fontMetrics().horizontalAdvance(text) + 4);
        field->show();
    }
    bar->setValue(int(disk->progressDone()));
}

void HCMainWinController::toggleProgressInfoAction(QObject* sender)
{
    if (!m_ui || sender != m_ui->progressInfoButton)
        return;
    QWidget* frame = window();
    const bool show = m_ui->progressInfoButton->isChecked();
    if (show == !m_ui->progressRow->isHidden())
        return;
    m_ui->progressRow->setVisible(show);
    // Only the status box changes height.
    const int change = show ? kProgressRowHeight : -kProgressRowHeight;
    frame->resize(frame->width(), frame->height() + change);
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
