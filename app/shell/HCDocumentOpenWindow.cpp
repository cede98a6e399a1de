// The small window shown while a document lists its archive, and the
// questions the listing asks in it.
#include "HCDocument.h"

#include "HCOpenDocTabView.h"
#include "HCOpeningInputGate.h"
#include "PlainText.h"
#include "ui_HCDocument.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontMetrics>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {
// Content sizes of the pages: progress, password, disk-image mode, empty.
const QSize kTabSizes[] = {{320, 67}, {420, 174}, {420, 191}, {420, 191}};

// The panel has no close button; Escape declines the question, which
// cancels the opening, instead of hiding the panel under a running listing.
class OpenPanel : public QDialog {
public:
    std::function<void()> declined;

    void reject() override
    {
        if (declined)
            declined();
    }
};
}  // namespace

QDialog* HCDocument::openWindow() const
{
    return m_openWindow.data();
}

HCOpenDocTabView* HCDocument::openTabView() const
{
    return m_openWindow && m_openUi ? m_openUi->openTabView : nullptr;
}

void HCDocument::showOpenWindow(const QString& path)
{
    closeOpenWindow();
    m_openPath = path;
    auto* panel = new OpenPanel;
    panel->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    panel->setWindowTitle(QStringLiteral("Halcyon"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: a modal window would drop the close requests of the other
    // archive windows; the gate holds back the rest of their input.
    m_inputGate = std::make_unique<HCOpeningInputGate>(panel);
    panel->declined = [this] { declineQuestion(); };

    m_openUi = std::make_unique<Ui::HCDocumentOpenView>();
    auto* content = new QWidget(panel);
    m_openUi->setupUi(content);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    m_openWindow = panel;

    const QString message = tr("Opening file \"%1\"").arg(QFileInfo(path).fileName());
    QLabel* label = m_openUi->openFileTextField;
    label->setText(QFontMetrics(label->font()).elidedText(message, Qt::ElideMiddle, kTabSizes[0].width() - 28));
    label->setToolTip(PlainText::toolTip(message));

    connect(m_openUi->passwordOKButton, &QPushButton::clicked, this, [this] { filePasswordAction(); });
    connect(m_openUi->openCancelButton, &QPushButton::clicked, this, [this] {
        m_openUi->openCancelButton->setEnabled(false);
        declineQuestion();
    });
    connect(m_openUi->openTypeOKButton, &QPushButton::clicked, this, [this] { openTypeAction(); });
    // As the pages' delegate: back on the progress page, the modal run may end.
    HCOpenDocTabView* tabView = m_openUi->openTabView;
    connect(tabView, &QStackedWidget::currentChanged, this, [tabView](int index) {
        if (index == 0)
            tabView->setStopModal(true);
    });

    panel->setFixedSize(kTabSizes[0]);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), kTabSizes[0]);
        frame.moveCenter(screen->availableGeometry().center());
        panel->move(frame.topLeft());
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
    // The listing holds the main thread next: draw the window first.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void HCDocument::showListingProgress(quint64 done, quint64 total)
{
    if (!m_openWindow || !m_openUi || total == 0)
        return;
    QProgressBar* bar = m_openUi->openProgressIndicator;
    bar->setRange(0, 1000);
    bar->setValue(int(std::min<quint64>(done, total) * 1000 / total));
    bar->repaint();
}

bool HCDocument::serveOpenWindow(quint64 done, quint64 total)
{
    if (!m_openWindow || !m_openUi || m_openDeclined)
        return !m_openDeclined;
    if (m_treeBarStart < 0) {
        const QProgressBar* bar = m_openUi->openProgressIndicator;
        m_treeBarStart = bar->maximum() > 0 ? int(qint64(bar->value()) * 1000 / bar->maximum()) : 0;
        setOpenCancellable(true);
    }
    const quint64 share = total ? std::min(done, total) * quint64(1000 - m_treeBarStart) / total : 0;
    showListingProgress(quint64(m_treeBarStart) + share, 1000);
    willServeOpenWindow();
    QCoreApplication::processEvents();
    return !m_openDeclined;
}

bool HCDocument::setOpenCancellable(bool cancellable)
{
    if (!m_openWindow || !m_openUi)
        return false;
    QPushButton* button = m_openUi->openCancelButton;
    button->setVisible(cancellable);
    button->setEnabled(!m_openDeclined);
    return true;
}

void HCDocument::closeOpenWindow()
{
    if (m_modalLoop)
        m_modalLoop->quit();
    m_inputGate.reset();
    if (m_openWindow) {
        m_openWindow->hide();
        m_openWindow->deleteLater();
    }
    m_openWindow = nullptr;
    m_openUi.reset();
}

void HCDocument::showTabWithIndex(int index)
{
    if (!m_openWindow || !m_openUi || index < 0 || index > 2)
        return;
    QDialog* panel = m_openWindow;
    HCOpenDocTabView* tabView = m_openUi->openTabView;

    // Keep the top edge and the horizontal centre where they are.
    const QRect old = panel->geometry();
    const QSize size = kTabSizes[index];
    const QRect frame(old.x() - (size.width() - old.width()) / 2, old.y(), size.width(), size.height());
    tabView->setCurrentIndex(3);
    panel->setFixedSize(size);
    panel->setGeometry(frame);
    tabView->setCurrentIndex(index);

    const QString fileName = QFileInfo(m_openPath).fileName();
    if (index == 0) {
        // A panel that cannot be drawn would never end the run.
        if (tabView->stopModal() && !tabView->isVisible())
            stopModal();
        else
            tabView->update();
        return;
    }
    if (index == 1) {
        m_openUi->passwordInfoTextField->setText(tr("Password required to open file \"%1\".").arg(fileName));
        m_openUi->passwordTextField->clear();
        m_openUi->passwordTextField->setFocus();
    } else {
        m_openUi->openTypeInfoTextField->setText(tr("Choose how to open disk image \"%1\".").arg(fileName));
    }
    // Return confirms the page shown: a panel has one default button.
    (index == 1 ? m_openUi->passwordOKButton : m_openUi->openTypeOKButton)->setDefault(true);
    QEventLoop loop;
    QEventLoop* outer = std::exchange(m_modalLoop, &loop);
    loop.exec();
    m_modalLoop = outer;
}

void HCDocument::filePasswordAction()
{
    if (!m_openUi)
        return;
    setFileParameters({{HCFilePasswordKey, HCPasswordData(m_openUi->passwordTextField->text())}});
    showTabWithIndex(0);
}

void HCDocument::openTypeAction()
{
    if (!m_openUi)
        return;
    for (QRadioButton* cell : m_openUi->openTypeMatrix->findChildren<QRadioButton*>())
        if (cell->isChecked())
            m_openType = cell->property("tag").toInt();
    showTabWithIndex(0);
}

void HCDocument::declineQuestion()
{
    // The listing goes on to its end without an answer; nothing polls for
    // this, so it is told to stop as a cancelled operation is, and the read
    // then drops what it listed.
    m_openDeclined = true;
    m_isCancelling = true;
    showTabWithIndex(0);
}

void HCDocument::stopModal()
{
    // A redraw while no question is open changes nothing.
    if (m_modalLoop)
        m_modalLoop->quit();
}
