#include "HCMCocoaController.h"

#include "HCIconCache.h"
#include "HCKindIconMaker.h"
#include "HCMDocument.h"
#include "HCMPanelPlacement.h"
#include "HCMPanelPointer.h"
#include "HCMPrefsWinController.h"
#include "HCPrefsModel.h"
#include "SupportFolder.h"
#include "UserDefaults.h"
#include "ui_HCMController.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include <thread>

namespace {
HCMCocoaController* g_sharedController = nullptr;

// The host's own settings, where the panel keeps its frame.
QSettings hostSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Halcyon"),
                     QStringLiteral("halcyon-cm"));
}

QString panelFrameKey()
{
    return QStringLiteral("%1 %2").arg(QStringLiteral("NSWindow Frame "), HCMMainWindowAutosaveName);
}

void fillUnits(QComboBox* button)
{
    button->clear();
    button->addItem(QObject::tr("KB"), HCMUnitKBTag);
    button->addItem(QObject::tr("MB"), HCMUnitMBTag);
    button->addItem(QObject::tr("GB"), HCMUnitGBTag);
    button->setCurrentIndex(1);
}

// Passwords go into ZIP headers and image tools as ASCII.
class AsciiValidator : public QValidator {
public:
    AsciiValidator(HCMCocoaController* controller, QLineEdit* field)
        : QValidator(field), m_controller(controller), m_field(field) {}
    State validate(QString& input, int&) const override
    {
        for (QChar c : std::as_const(input))
            if (c.unicode() < 0x20 || c.unicode() > 0x7e) {
                m_controller->controlDidFailToValidatePartialString(m_field);
                return Invalid;
            }
        return Acceptable;
    }

private:
    HCMCocoaController* m_controller;
    QLineEdit* m_field;
};
}  // namespace

HCMCocoaController* HCMCocoaController::sharedController()
{
    return g_sharedController;
}

HCMCocoaController::HCMCocoaController(QObject* parent)
    : QObject(parent)
    , m_preferences(std::make_unique<HCPrefsModel>(UserDefaults::standardUserDefaults(), HCPrefsModel::Mode::PlugIn))
{
    m_updater = std::make_unique<SUUpdater>();
    m_updater->setDelegate(this);
    initializeIconStorage();
    loadInterface();
    m_appCheckTimer.setInterval(HCMAppCheckIntervalSeconds * 1000);
    connect(&m_appCheckTimer, &QTimer::timeout, this, [this] { checkInThreadAppInstalled(); });
    checkInThreadAppInstalled();
    m_appCheckTimer.start();
    g_sharedController = this;
}

HCMCocoaController::~HCMCocoaController()
{
    if (g_sharedController == this)
        g_sharedController = nullptr;
    for (hcm::HCDocument* document : std::as_const(m_documents))
        delete document;
    m_documents.clear();
    closeMainWindow();
    delete m_archiveParamsWindow;
    delete m_fileParamsWindow;
    delete m_alertWindow;
    delete m_interface;
    // A check still running finishes before the controller is gone.
    while (m_checking)
        QThread::msleep(10);
}

void HCMCocoaController::addDocument(hcm::HCDocument* document)
{
    if (!document || m_documents.contains(document))
        return;
    document->setParent(this);
    m_documents.append(document);
}

void HCMCocoaController::removeDocument(hcm::HCDocument* document)
{
    m_documents.removeAll(document);
    for (auto it = m_keyedDocuments.begin(); it != m_keyedDocuments.end();)
        it = it.value() == document ? m_keyedDocuments.erase(it) : std::next(it);
    document->deleteLater();
}

QWidget* HCMCocoaController::window() const
{
    return m_window;
}

// ---- the interface resource

void HCMCocoaController::loadInterface()
{
    m_ui = std::make_unique<Ui::HCMController>();
    m_interface = new QWidget;
    m_ui->setupUi(m_interface);

    for (QWidget* content : {m_ui->archiveParamsContentView, m_ui->fileParamsContentView})
        content->layout()->setContentsMargins(12, 10, 12, 10);
    fillUnits(m_ui->zipVolumeSizeButton);
    fillUnits(m_ui->dmgVolumeSizeButton);
    m_ui->dmgFormatButton->addItem(tr("Compressed"), 26009);
    m_ui->dmgFormatButton->addItem(tr("Compressed (bzip2)"), 26010);
    m_ui->dmgFormatButton->addItem(tr("Compressed (ADC)"), 26011);
    m_ui->dmgFormatButton->addItem(tr("Read-only"), 26012);
    m_ui->dmgFormatButton->addItem(tr("Read-write"), 26013);
    m_ui->encryptMethodButton->addItem(tr("Traditional"), 30007);
    m_ui->encryptMethodButton->addItem(tr("AES-128"), 30008);
    m_ui->encryptMethodButton->addItem(tr("AES-192"), 30009);
    m_ui->encryptMethodButton->addItem(tr("AES-256"), 30010);
    m_ui->zipVolumeSizeTextField->setValidator(new QIntValidator(0, 2147483647, m_ui->zipVolumeSizeTextField));
    m_ui->dmgVolumeSizeTextField->setValidator(new QIntValidator(0, 2147483647, m_ui->dmgVolumeSizeTextField));
    m_ui->zipVolumeSizeTextField->setText(QStringLiteral("0"));
    m_ui->dmgVolumeSizeTextField->setText(QStringLiteral("0"));
    for (QLineEdit* field : {m_ui->passwordTextField, m_ui->passConfirmTextField, m_ui->dmgPasswordTextField,
                             m_ui->dmgPassConfirmTextField}) {
        field->setValidator(new AsciiValidator(this, field));
        connect(field, &QLineEdit::textChanged, this, [this, field] { controlTextDidChange(field); });
    }
    for (QLabel* mark : {m_ui->passErrorTextField, m_ui->passConfirmErrTextField, m_ui->dmgPassErrorTextField,
                         m_ui->dmgPassConfirmErrTextField})
        mark->hide();
    m_ui->compressionLevelSlider->setValue(6);
    m_ui->compressionLevelTextField->setNum(6);
    m_ui->isoISOCheckbox->setChecked(true);
    m_ui->isoUDFCheckbox->setChecked(true);
    m_ui->isoHFSCheckbox->setChecked(true);
    m_ui->preserveMacCheckbox->setChecked(true);
    usesPasswordAction();
    dmgPasswordAction();

    connect(m_ui->compressionLevelSlider, &QSlider::valueChanged, this, [this] { compressionLevelAction(); });
    connect(m_ui->passwordCheckbox, &QCheckBox::toggled, this, [this] { usesPasswordAction(); });
    connect(m_ui->dmgPasswordCheckbox, &QCheckBox::toggled, this, [this] { dmgPasswordAction(); });
    for (QCheckBox* box : {m_ui->isoISOCheckbox, m_ui->isoUDFCheckbox, m_ui->isoHFSCheckbox})
        connect(box, &QCheckBox::toggled, this, [this] { isoFileSystemAction(); });
    connect(m_ui->archiveParamsOkButton, &QPushButton::clicked, this, [this] { archiveParamsOKAction(); });
    connect(m_ui->fileParamsOkButton, &QPushButton::clicked, this, [this] { fileParamsOKAction(); });
    connect(m_ui->alertDefaultButton, &QPushButton::clicked, this, [this] {
        if (m_alertWindow)
            m_alertWindow->close();
    });
}

int HCMCocoaController::selectedTag(const QComboBox* button)
{
    return button ? button->currentData().toInt() : 0;
}

QLineEdit* HCMCocoaController::zipVolumeSizeTextField() const { return m_ui->zipVolumeSizeTextField; }
QComboBox* HCMCocoaController::zipVolumeSizeButton() const { return m_ui->zipVolumeSizeButton; }
QLineEdit* HCMCocoaController::zipArchiveCommentTextField() const { return m_ui->zipArchiveCommentTextField; }
QComboBox* HCMCocoaController::dmgFormatButton() const { return m_ui->dmgFormatButton; }
QComboBox* HCMCocoaController::dmgVolumeSizeButton() const { return m_ui->dmgVolumeSizeButton; }
QLineEdit* HCMCocoaController::dmgVolumeSizeTextField() const { return m_ui->dmgVolumeSizeTextField; }
QCheckBox* HCMCocoaController::dmgPasswordCheckbox() const { return m_ui->dmgPasswordCheckbox; }
QLineEdit* HCMCocoaController::dmgPasswordTextField() const { return m_ui->dmgPasswordTextField; }
QLabel* HCMCocoaController::dmgPassErrorTextField() const { return m_ui->dmgPassErrorTextField; }
QLineEdit* HCMCocoaController::dmgPassConfirmTextField() const { return m_ui->dmgPassConfirmTextField; }
QLabel* HCMCocoaController::dmgPassConfirmErrTextField() const { return m_ui->dmgPassConfirmErrTextField; }
QCheckBox* HCMCocoaController::isoISOCheckbox() const { return m_ui->isoISOCheckbox; }
QCheckBox* HCMCocoaController::isoUDFCheckbox() const { return m_ui->isoUDFCheckbox; }
QCheckBox* HCMCocoaController::isoHFSCheckbox() const { return m_ui->isoHFSCheckbox; }
QPushButton* HCMCocoaController::archiveParamsOkButton() const { return m_ui->archiveParamsOkButton; }
QSlider* HCMCocoaController::compressionLevelSlider() const { return m_ui->compressionLevelSlider; }
QLabel* HCMCocoaController::compressionLevelTextField() const { return m_ui->compressionLevelTextField; }
QLineEdit* HCMCocoaController::commentTextField() const { return m_ui->commentTextField; }
QCheckBox* HCMCocoaController::passwordCheckbox() const { return m_ui->passwordCheckbox; }
QLineEdit* HCMCocoaController::passwordTextField() const { return m_ui->passwordTextField; }
QLabel* HCMCocoaController::passErrorTextField() const { return m_ui->passErrorTextField; }
QLineEdit* HCMCocoaController::passConfirmTextField() const { return m_ui->passConfirmTextField; }
QLabel* HCMCocoaController::passConfirmErrTextField() const { return m_ui->passConfirmErrTextField; }
QComboBox* HCMCocoaController::encryptMethodButton() const { return m_ui->encryptMethodButton; }
QCheckBox* HCMCocoaController::preserveMacCheckbox() const { return m_ui->preserveMacCheckbox; }
QPushButton* HCMCocoaController::fileParamsOkButton() const { return m_ui->fileParamsOkButton; }
QDialog* HCMCocoaController::archiveParamsWindow() const { return m_archiveParamsWindow; }
QDialog* HCMCocoaController::fileParamsWindow() const { return m_fileParamsWindow; }

// ---- the settings dialogs

void HCMCocoaController::makeDialog(QDialog*& dialog, QWidget* content, const QString& title)
{
    if (dialog)
        return;
    dialog = new QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

void HCMCocoaController::sizeDialog(QDialog* dialog, int height)
{
    dialog->setFixedSize(290, height);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        dialog->move(area.center() - QPoint(145, height / 2));
    }
}

void HCMCocoaController::showArchiveParamWindowForType(const QString& type)
{
    int tab = 2;
    int height = 170;
    if (type == QLatin1String("ZIP Archive")) {
        tab = 0;
        height = 225;
    } else if (type == QLatin1String("Disk Image")) {
        tab = 1;
        height = 250;
    }
    makeDialog(m_archiveParamsWindow, m_ui->archiveParamsContentView, tr("Halcyon - New Archive Settings"));
    m_ui->archiveTypeTabView->setCurrentIndex(tab);
    // Only the chosen tab's rules apply to OK.
    isoFileSystemAction();
    controlTextDidChange(m_ui->dmgPassConfirmTextField);
    sizeDialog(m_archiveParamsWindow, height);
    m_archiveParamsWindow->exec();
}

void HCMCocoaController::showFileParamWindowForType(const QString& type)
{
    m_ui->compressionLevelSlider->setEnabled(type != QLatin1String("TAR Archive"));
    const int maximum = type == QLatin1String("UNIX Compressed File") ? 8 : 9;
    m_ui->compressionLevelSlider->setMaximum(maximum);
    const bool zip = type == QLatin1String("ZIP Archive");
    makeDialog(m_fileParamsWindow, m_ui->fileParamsContentView, tr("Halcyon - Archiving Settings"));
    m_ui->compressionLevelTextField->setNum(m_ui->compressionLevelSlider->value());
    m_ui->fileParamsTabView->setCurrentIndex(zip ? 0 : 1);
    controlTextDidChange(m_ui->passConfirmTextField);
    sizeDialog(m_fileParamsWindow, zip ? 416 : 164);
    m_fileParamsWindow->exec();
}

void HCMCocoaController::compressionLevelAction()
{
    if (m_ui->compressionLevelTextField->text().toInt() != m_ui->compressionLevelSlider->value())
        m_ui->compressionLevelTextField->setNum(m_ui->compressionLevelSlider->value());
}

void HCMCocoaController::usesPasswordAction()
{
    const bool on = m_ui->passwordCheckbox->isChecked();
    m_ui->passwordTextField->setEnabled(on);
    m_ui->passConfirmTextField->setEnabled(on);
    m_ui->encryptMethodButton->setEnabled(on);
    controlTextDidChange(m_ui->passConfirmTextField);
}

void HCMCocoaController::dmgPasswordAction()
{
    const bool on = m_ui->dmgPasswordCheckbox->isChecked();
    m_ui->dmgPasswordTextField->setEnabled(on);
    m_ui->dmgPassConfirmTextField->setEnabled(on);
    controlTextDidChange(m_ui->dmgPassConfirmTextField);
}

// OK of New Archive Settings: at least one file system for an ISO image,
// and an image password only when typed the same twice and not empty.
void HCMCocoaController::isoFileSystemAction()
{
    const int tab = m_ui->archiveTypeTabView->currentIndex();
    bool ok = true;
    if (tab == 2)
        ok = m_ui->isoISOCheckbox->isChecked() || m_ui->isoUDFCheckbox->isChecked() || m_ui->isoHFSCheckbox->isChecked();
    if (tab == 1 && m_ui->dmgPasswordCheckbox->isChecked())
        ok = !m_ui->dmgPasswordTextField->text().isEmpty()
             && m_ui->dmgPasswordTextField->text() == m_ui->dmgPassConfirmTextField->text();
    m_ui->archiveParamsOkButton->setEnabled(ok);
}

void HCMCocoaController::archiveParamsOKAction()
{
    if (!m_ui->archiveParamsOkButton->isEnabled())
        return;
    if (m_archiveParamsWindow)
        m_archiveParamsWindow->accept();
}

void HCMCocoaController::fileParamsOKAction()
{
    if (!m_ui->fileParamsOkButton->isEnabled())
        return;
    if (m_fileParamsWindow)
        m_fileParamsWindow->accept();
}

void HCMCocoaController::controlTextDidChange(QLineEdit* field)
{
    if (field == m_ui->passwordTextField || field == m_ui->passConfirmTextField) {
        if (field == m_ui->passwordTextField)
            m_ui->passErrorTextField->hide();
        const bool differ = m_ui->passwordTextField->text() != m_ui->passConfirmTextField->text();
        m_ui->passConfirmErrTextField->setVisible(differ);
        // Typed differently or empty, the password would seal the entries
        // with nothing: OK waits until both agree.
        const bool on = m_ui->passwordCheckbox->isChecked();
        m_ui->fileParamsOkButton->setEnabled(!on || (!differ && !m_ui->passwordTextField->text().isEmpty()));
    } else if (field == m_ui->dmgPasswordTextField || field == m_ui->dmgPassConfirmTextField) {
        if (field == m_ui->dmgPasswordTextField)
            m_ui->dmgPassErrorTextField->hide();
        m_ui->dmgPassConfirmErrTextField->setVisible(m_ui->dmgPasswordTextField->text()
                                                     != m_ui->dmgPassConfirmTextField->text());
        isoFileSystemAction();
    }
}

void HCMCocoaController::controlDidFailToValidatePartialString(QLineEdit* field)
{
    if (field == m_ui->passwordTextField)
        m_ui->passErrorTextField->show();
    else if (field == m_ui->dmgPasswordTextField)
        m_ui->dmgPassErrorTextField->show();
    QApplication::beep();
}

// ---- the location notice

void HCMCocoaController::showLocationNotice()
{
    if (!m_alertWindow) {
        m_alertWindow = new QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
        m_alertWindow->setWindowTitle(QStringLiteral("Halcyon"));
        m_ui->alertContentView->setParent(m_alertWindow);
    }
    m_ui->alertContentView->setGeometry(0, 0, 420, 126);
    m_ui->alertIcon->setPixmap(QIcon::fromTheme(QStringLiteral("dialog-warning")).pixmap(64, 64));
    m_ui->alertTitleTextField->setGeometry(104, 20, 294, 17);
    m_ui->alertTitleTextField->setText(tr("Destination location not found"));
    m_ui->alertMessageTextField->setGeometry(104, 45, 294, 29);
    m_ui->alertMessageTextField->setText(
        tr("Selected extraction destination either does not exist or is not a folder."));
    m_ui->alertMessageTextField->show();
    m_ui->alertDefaultButton->setGeometry(322, 84, 78, 32);
    m_ui->alertDefaultButton->setText(tr("OK"));
    m_ui->alertAlternateButton->hide();
    m_alertWindow->setFixedSize(420, 126);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        m_alertWindow->move(screen->availableGeometry().center() - QPoint(210, 63));
    m_alertWindow->show();
    m_alertWindow->raise();
}

// ---- the progress panel

void HCMCocoaController::openMainWindow()
{
    if (m_window)
        return;
    // Saved as the frame's top-left corner and the content's size: a window
    // is moved by its frame and sized by its content, so the panel comes
    // back exactly where it was left.
    QRect frame;
    const QStringList parts = hostSettings().value(panelFrameKey()).toString().split(u' ', Qt::SkipEmptyParts);
    if (parts.size() >= 4)
        frame = QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    if (frame.width() <= 0 || frame.height() <= 0)
        frame = QRect(150, 200, 400, 1);
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint
                                           | Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle(QStringLiteral("Halcyon"));
    panel->setObjectName(HCMMainWindowAutosaveName);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scrollView = new QScrollArea(panel);
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollView->setWidgetResizable(false);
    m_documentView = new QWidget;
    m_documentView->resize(HCMJobViewWidth, 0);
    m_scrollView->setWidget(m_documentView);
    layout->addWidget(m_scrollView);
    m_panelHeight = 1;
    panel->setFixedSize(frame.width(), m_panelHeight);
    panel->installEventFilter(this);
    m_window = panel;
    m_panelFramed = false;
    m_dragGrip.reset();
    // The user's place is kept even where no screen shows it now: the panel
    // goes back there when the screen does.
    m_panelHome = frame.topLeft();
    placePanel();
    followScreens();
}

void HCMCocoaController::followScreens()
{
    // A display that shrinks, goes or comes leaves the panel where it can
    // be seen and used, not where its message and buttons are out of reach.
    const auto follow = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, m_window.data(), [this] { placePanel(); });
        connect(screen, &QScreen::availableGeometryChanged, m_window.data(), [this] { placePanel(); });
    };
    for (QScreen* screen : QGuiApplication::screens())
        follow(screen);
    connect(qApp, &QGuiApplication::screenAdded, m_window.data(), [this, follow](QScreen* screen) {
        follow(screen);
        placePanel();
    });
    // Once the screen is gone, not while it is still listed.
    connect(qApp, &QGuiApplication::screenRemoved, m_window.data(), [this] { placePanel(); }, Qt::QueuedConnection);
}

QMargins HCMCocoaController::frameMargins()
{
    QWindow* handle = m_window ? m_window->windowHandle() : nullptr;
    if (handle && m_panelFramed)
        m_frameMargins = handle->frameMargins();
    return m_frameMargins;
}

HCMPanelPlacement::Fit HCMCocoaController::panelFit()
{
    return HCMPanelPlacement::fit(m_panelHome, QSize(m_window->width(), m_panelHeight), frameMargins());
}

void HCMCocoaController::placePanel()
{
    // Between showing the panel and its first exposure, an X11 window
    // manager has yet to frame it: the toolkit then takes the frame's place
    // for the client's, and a size or place asked for meanwhile leaves the
    // panel off by its frame, up and left, with nothing to tell us so. Both
    // wait until it is framed.
    if (!m_window || (m_window->isVisible() && !m_panelFramed))
        return;
    fitPanel();
    m_mayPutBack = true;
}

void HCMCocoaController::fitPanel()
{
    // The frame included: a panel placed by its content alone would leave
    // its bottom, and its buttons, below the screen by the frame's height.
    const HCMPanelPlacement::Fit fit = panelFit();
    m_window->setFixedSize(m_window->width(), fit.contentHeight);
    m_panelPlaced = fit.frame;
    if (m_window->pos() != m_panelPlaced)
        m_window->move(m_panelPlaced);
}

bool HCMCocoaController::movedByUser()
{
    if (!m_panelFramed)
        return false;
    // The user moves the panel by pressing on its frame and dragging it: the
    // window manager moves it while the button is held, the pointer keeping
    // its place on the frame. Where the pointer merely rests on the panel
    // (a display that shrank under it, the window manager placing it), no
    // button is held: that move is not the user's.
    const HCMPanelPointer::State pointer = HCMPanelPointer::stateFunction()(m_window->windowHandle());
    const QPoint frame = m_window->pos();
    const QPoint grip = pointer.position - frame;
    if (pointer.buttonHeld) {
        m_dragGrip = grip;
    } else if (m_dragGrip != grip) {
        // With no button held, only the last move of a drag, heard after its
        // button came up, is the user's: the pointer is still where it held
        // the frame.
        m_dragGrip.reset();
        return false;
    }
    // Nor is it the user's where we put the panel, or where the user's place
    // comes to on the screen as it is now (a window manager that keeps
    // windows on a screen that shrank moves it there before we hear of the
    // change), or either off by the frame's margins.
    const QPoint client = m_window->geometry().topLeft();
    for (const QPoint& asked : {m_panelPlaced, panelFit().frame})
        if (frame == asked || HCMPanelPlacement::offByFrameMargins(frame, client, asked))
            return false;
    return true;
}

bool HCMCocoaController::eventFilter(QObject* watched, QEvent* event)
{
    QWindow* handle = m_window ? m_window->windowHandle() : nullptr;
    if (handle && watched == handle && event->type() == QEvent::Expose && !m_panelFramed && handle->isExposed()) {
        m_panelFramed = true;
        placePanel();
    }
    if (!m_window || watched != m_window)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Show) {
        m_panelFramed = false;
        if (handle) {
            connect(handle, &QWindow::screenChanged, this, &HCMCocoaController::placePanel, Qt::UniqueConnection);
            handle->installEventFilter(this);
        }
    } else if (event->type() == QEvent::Move && m_window->isVisible()) {
        if (movedByUser()) {
            // Moved by the user: that is where it stays, and the drag's own
            // later moves never pull it back.
            m_panelHome = m_panelPlaced = m_window->pos();
            m_mayPutBack = false;
        } else if (m_panelFramed && m_mayPutBack && m_window->pos() != m_panelPlaced) {
            // Moved by the window manager (placed as it likes when mapped,
            // or left off by its frame after our own resize), it goes back
            // where it was put, its frame as it is now; once, so that a
            // window manager that keeps doing so is not asked again and again.
            m_mayPutBack = false;
            fitPanel();
        }
    }
    return QObject::eventFilter(watched, event);
}

void HCMCocoaController::closeMainWindow()
{
    if (!m_window)
        return;
    const QSize content = m_window->size();
    hostSettings().setValue(panelFrameKey(), QStringLiteral("%1 %2 %3 %4")
                                                 .arg(m_panelHome.x())
                                                 .arg(m_panelHome.y())
                                                 .arg(content.width())
                                                 .arg(content.height()));
    // Job views still inside belong to their documents.
    for (QWidget* view : jobViews())
        view->setParent(nullptr);
    m_window->removeEventFilter(this);
    m_window->close();
    m_window = nullptr;
    m_scrollView = nullptr;
    m_documentView = nullptr;
    m_panelHeight = 1;
}

QList<QWidget*> HCMCocoaController::jobViews() const
{
    QList<QWidget*> views;
    if (!m_documentView)
        return views;
    for (QObject* child : m_documentView->children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isHidden())
            views << widget;
    return views;
}

void HCMCocoaController::layOutJobViews()
{
    if (!m_documentView)
        return;
    int y = 0;
    const QList<QWidget*> views = jobViews();
    for (int i = 0; i < views.size(); ++i) {
        QWidget* view = views[i];
        view->move(0, y);
        y += view->height();
        // Only a view with another above it shows its separator.
        if (QWidget* separator = view->findChild<QWidget*>(QStringLiteral("separatorLine")))
            separator->setVisible(i != 0);
    }
    m_documentView->resize(HCMJobViewWidth, y);
}

void HCMCocoaController::resizePanelBy(int delta)
{
    if (!m_window)
        return;
    m_panelHeight = qMax(1, m_panelHeight + delta);
    // The top edge stays where it is; the panel grows or shrinks downwards.
    placePanel();
}

// ---- the icon cache

void HCMCocoaController::initializeIconStorage()
{
    SupportFolder::prepare();
    SupportFolder::recreateTemporaryFolder(QStringLiteral("tempCM"));
    m_icons = std::make_unique<HCIconCache>(SupportFolder::path(), QStringLiteral("CMIconsData"),
                                            QStringLiteral("CMIconsList"));
    m_icons->setMaker([](const QString& kind) { return HCKindIconMaker::iconForKind(kind); });
    m_icons->setBadger([](const QIcon& icon) { return HCKindIconMaker::lockBadged(icon); });
    m_icons->load(HCKindIconMaker::prepareIconTheme());
}

void HCMCocoaController::saveIcons()
{
    if (m_icons)
        m_icons->writeIndexIfChanged();
}

void HCMCocoaController::storeIconForType(const QIcon& icon, const QString& type)
{
    if (m_icons)
        m_icons->storeIcon(icon, type);
}

QIcon HCMCocoaController::imageWithLockForType(const QString& type)
{
    return m_icons ? m_icons->imageWithLockForType(type) : QIcon();
}

QImage HCMCocoaController::iconForType(const QString& type)
{
    if (!m_icons)
        return {};
    const QIcon icon = m_icons->iconForType(type);
    return icon.isNull() ? QImage() : icon.pixmap(16, 16).toImage();
}

QImage HCMCocoaController::iconForFile(const QString& path)
{
    const QFileInfo info(path);
    QIcon icon;
    if (info.isDir())
        icon = HCKindIconMaker::iconForKind(QStringLiteral("directory"));
    else
        icon = QIcon::fromTheme(QMimeDatabase().mimeTypeForFile(info).iconName());
    if (icon.isNull())
        icon = HCKindIconMaker::iconForKind(info.suffix());
    return icon.isNull() ? QImage() : icon.pixmap(16, 16).toImage();
}

QImage HCMCocoaController::CGImageFromData(const QByteArray& data)
{
    QImage image;
    if (data.isEmpty() || !image.loadFromData(data, "PNG"))
        return {};
    return image;
}

void HCMCocoaController::refreshIcons()
{
    if (m_icons)
        m_icons->refresh();
}

// ---- the installed check

bool HCMCocoaController::findInstalledApplication()
{
    const QString entry = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, QStringLiteral("halcyon.desktop"));
    if (entry.isEmpty())
        return false;
    QSettings desktop(entry, QSettings::IniFormat);
    const QString exec = desktop.value(QStringLiteral("Desktop Entry/Exec")).toString().section(u' ', 0, 0);
    QString program = desktop.value(QStringLiteral("Desktop Entry/TryExec")).toString();
    if (program.isEmpty())
        program = exec;
    if (program.isEmpty())
        return false;
    if (!program.contains(u'/'))
        program = QStandardPaths::findExecutable(program);
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable();
}

void HCMCocoaController::checkAppInstalled()
{
    // Computed aside and published once: a menu built meanwhile sees the
    // last answer, never a cleared flag.
    m_appInstalled.store(findInstalledApplication());
}

void HCMCocoaController::checkInThreadAppInstalled()
{
    bool idle = false;
    if (!m_checking.compare_exchange_strong(idle, true))
        return;
    std::thread([this] {
        checkAppInstalled();
        m_checking = false;
    }).detach();
}

// ---- updates and preferences

void HCMCocoaController::checkForUpdates()
{
    if (m_updater)
        m_updater->checkForUpdates(this);
}

void HCMCocoaController::showPreferencesWindow()
{
    if (!m_prefsWinController)
        m_prefsWinController = std::make_unique<hcm::HCPrefsWinController>(this);
    m_prefsWinController->setNewWindow();
    if (QDialog* window = m_prefsWinController->window()) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

bool HCMCocoaController::updaterShouldSynchronizePreferences(SUUpdater* updater)
{
    return updater && updater == m_updater.get();
}

QString HCMCocoaController::updaterPreferencesIdentifier(SUUpdater* updater) const
{
    return updater && updater == m_updater.get() ? HCMIdentifierKey : QString();
}
