#include "HCMainWinController.h"

#include "Application.h"
#include "HCDocController.h"
#include "MainMenu.h"
#include "NotificationCenter.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

HCMainWinController::HCMainWinController(QObject* parent)
    : WindowController(parent)
{
}

HCMainWinController::~HCMainWinController() = default;

QWidget* HCMainWinController::loadWindow()
{
    auto* window = new QMainWindow;
    if (HCDocController* controller = HCDocController::sharedController())
        if (MainMenu* menu = controller->mainMenu())
            menu->installInto(window);
    if (document())
        window->setWindowTitle(document()->displayName());
    window->resize(640, 440);
    return window;
}

bool HCMainWinController::isDocumentProcessing() const
{
    return false;
}

bool HCMainWinController::windowShouldClose()
{
    if (!isDocumentProcessing())
        return true;
    askBeforeClosing();
    return false;
}

void HCMainWinController::askBeforeClosing()
{
    if (m_closeQuestion)
        return;
    auto* box = new QMessageBox(QMessageBox::Critical, tr("File I/O operation in progress"),
                                tr("File I/O operation in progress"), QMessageBox::NoButton, window());
    box->setInformativeText(
        tr("Halcyon is currently processing an archive. If you choose to close it, the processing will be cancelled."));
    QPushButton* cancelClose = box->addButton(tr("Cancel close"), QMessageBox::RejectRole);
    QPushButton* closeAnyway = box->addButton(tr("Close anyway"), QMessageBox::AcceptRole);
    box->setDefaultButton(cancelClose);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_closeQuestion = box;
    connect(box, &QMessageBox::buttonClicked, this, [this, closeAnyway](QAbstractButton* button) {
        m_closeQuestion = nullptr;
        if (button == closeAnyway) {
            close();
        } else if (Application* app = Application::instance()) {
            app->replyToApplicationShouldTerminate(false);
        }
    });
    box->open();
}

void HCMainWinController::windowWillClose()
{
    if (HCDocController* controller = HCDocController::sharedController())
        controller->decideToTerminate();
    NotificationCenter::defaultCenter().post(HCMainWindowDocumentWindowWillCloseNotification, this);
}
