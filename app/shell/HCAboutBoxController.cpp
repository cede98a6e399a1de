/*
 * Builds the about dialog when it is first asked for, fills its labels from the application name
 * and two build settings, and sets the credits scrolling when it is shown. Showing goes through
 * window(), which builds whenever the guarded pointer is null, so the form exists before its
 * labels are used. An event filter on the dialog stops the scrolling when the dialog closes or
 * hides.
 */
#include "HCAboutBoxController.h"

#include "HCCreditsTextView.h"
#include "ui_HCAboutBox.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QScreen>

#ifndef HALCYON_HOME_PAGE
#define HALCYON_HOME_PAGE ""
#endif
#ifndef HALCYON_VERSION
#define HALCYON_VERSION ""
#endif

HCAboutBoxController::HCAboutBoxController(QObject* parent) : QObject(parent) {}

HCAboutBoxController::~HCAboutBoxController()
{
    // Made without a parent, the dialog is this object's to delete. A visible one hides as it is
    // destroyed, and the filter then reaches the credits through m_ui, which still exists at this
    // point.
    delete m_window.data();
}

QString HCAboutBoxController::homePage()
{
    return QStringLiteral(HALCYON_HOME_PAGE);
}

QString HCAboutBoxController::version()
{
    return QStringLiteral(HALCYON_VERSION);
}

QDialog* HCAboutBoxController::window()
{
    if (!m_window)
        windowDidLoad();
    return m_window;
}

QLabel* HCAboutBoxController::appNameTextField() const
{
    // Null until window() has built the box; asking for a label does not build it.
    return m_ui ? m_ui->appNameTextField : nullptr;
}

QLabel* HCAboutBoxController::versionTextField() const
{
    return m_ui ? m_ui->versionTextField : nullptr;
}

QLabel* HCAboutBoxController::homePageTextView() const
{
    return m_ui ? m_ui->homePageTextView : nullptr;
}

HCCreditsTextView* HCAboutBoxController::creditsTextView() const
{
    return m_ui ? m_ui->creditsTextView : nullptr;
}

void HCAboutBoxController::windowDidLoad()
{
    m_ui = std::make_unique<Ui::HCAboutBox>();
    m_window = new QDialog;
    m_ui->setupUi(m_window);
    m_window->installEventFilter(this);

    const QString name = QApplication::applicationName().isEmpty() ? QStringLiteral("Halcyon")
                                                                      : QApplication::applicationName();
    m_window->setWindowTitle(tr("About %1").arg(name));
    QFont bold = QApplication::font();
    bold.setBold(true);
    bold.setPointSize(24);
    m_ui->appNameTextField->setFont(bold);
    m_ui->appNameTextField->setText(name);
    m_ui->versionTextField->setText(tr("Version %1").arg(version()));

    // The link opens in the default way and leaves no selection behind.
    const QString address = homePage();
    m_ui->homePageTextView->setTextFormat(Qt::RichText);
    m_ui->homePageTextView->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_ui->homePageTextView->setOpenExternalLinks(true);
    // The address stands both in an attribute and in the text, so a quote or an ampersand in it
    // must be escaped in both places.
    m_ui->homePageTextView->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), address.toHtmlEscaped()));
    m_ui->homePageTextView->setVisible(!address.isEmpty());

    // On an available area of 1920 by 1040 at the origin, a 400 by 300 box goes to (959, 519) -
    // (199, 149) = (760, 370).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
}

void HCAboutBoxController::showWindow()
{
    QDialog* box = window();
    if (!box->isVisible()) {
        // The flag comes first, as scrollCredits() starts the timer only when it is set. A box
        // already open keeps its place in the text.
        m_ui->creditsTextView->setDoScroll(true);
        m_ui->creditsTextView->scrollCredits();
    }
    box->show();
    box->raise();
    box->activateWindow();
}

void HCAboutBoxController::windowWillClose()
{
    m_ui->creditsTextView->setDoScroll(false);
}

bool HCAboutBoxController::eventFilter(QObject* watched, QEvent* event)
{
    // One closing may bring both events; clearing the flag twice changes nothing. The event itself
    // still goes on to the dialog.
    if (watched == m_window && (event->type() == QEvent::Close || event->type() == QEvent::Hide))
        windowWillClose();
    return QObject::eventFilter(watched, event);
}
