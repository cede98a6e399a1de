/*
 * Runs a floating panel whose lower part follows one archive window at a time. Notices and focus
 * changes lead to updateContentView, which first hands back the view on show, then picks a window
 * and passes its tab number to showForTab; show puts the chosen widget into the layout.
 * m_shownView and m_mainWindow carry the state between these calls, and both are guarded pointers
 * because archive windows can go at their own time. The column options take a separate path,
 * between their three controls and the preferences. An event filter on the panel keeps its saved
 * frame and its menu title current.
 */
#include "HCViewPrefsWinController.h"

#include "HCDocController.h"
#include "HCMainWinController.h"
#include "HCPrefsModel.h"
#include "HCViewSettings.h"
#include "MainMenu.h"
#include "NotificationCenter.h"
#include "UserDefaults.h"
#include "ui_HCViewPrefsWindow.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QWindow>
#include <QStackedWidget>

namespace {

// The local notice that an archive window became the main one.
const QString kMainWindowChanged = QStringLiteral("HCViewPrefsMainWindowChanged");

QString frameKey()
{
    return QStringLiteral("NSWindow Frame ") + HCViewPrefsWindowAutosaveName;
}

}  // namespace

HCViewPrefsWinController::HCViewPrefsWinController(HCDocController* controller)
    : QObject(controller)
    , m_controller(controller)
{
    windowDidLoad();
}

HCViewPrefsWinController::~HCViewPrefsWinController()
{
    // The observers and the event filter both call back into this object, so they go first; the
    // hiding and closing events of the dying panel then no longer save a frame or retitle the
    // menu.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (m_window)
        m_window->removeEventFilter(this);
    // A borrowed tab view goes back to its window, never down with the panel.
    takeBackShownView();
    // The column options have no parent after being taken out of the panel, so deleting the panel
    // would not delete them.
    delete m_columnPrefsView.data();
    delete m_window.data();
}

HCPrefsModel* HCViewPrefsWinController::preferences() const
{
    // The model is looked up on each call and is null when there is no shared controller, so
    // callers test it before use.
    HCDocController* shared = HCDocController::sharedController();
    return shared ? shared->preferences() : nullptr;
}

QWidget* HCViewPrefsWinController::contentView() const
{
    return m_window;
}

QComboBox* HCViewPrefsWinController::columnTextSizeButton() const
{
    return m_ui->columnTextSizeButton;
}

QCheckBox* HCViewPrefsWinController::columnIconShownCheckBox() const
{
    return m_ui->columnIconShownCheckBox;
}

QCheckBox* HCViewPrefsWinController::columnPreviewShownCheckBox() const
{
    return m_ui->columnPreviewShownCheckBox;
}

QString HCViewPrefsWinController::toggleItemTitle(bool panelVisible)
{
    return panelVisible ? tr("Hide View Options") : tr("Show View Options");
}

bool HCViewPrefsWinController::isVisible() const
{
    // A panel hidden only because the program is inactive still counts as visible, so its menu
    // title goes on offering to hide it.
    return m_hiddenWhileInactive || (m_window && m_window->isVisible());
}

void HCViewPrefsWinController::showWindow()
{
    m_hiddenWhileInactive = false;
    m_window->show();
    m_window->raise();
}

void HCViewPrefsWinController::close()
{
    // Clearing the flag keeps followApplicationState from showing a closed panel again when the
    // program becomes active.
    m_hiddenWhileInactive = false;
    m_window->close();
}

// Set-up ------------------------------------------------------------------------

void HCViewPrefsWinController::windowDidLoad()
{
    // A tool window floats over the program's windows.
    m_window = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    m_ui = std::make_unique<Ui::HCViewPrefsWindow>();
    m_ui->setupUi(m_window);
    m_window->setObjectName(HCViewPrefsWindowAutosaveName);
    m_window->setWindowTitle(tr("Halcyon-view preferences"));
    // Showing the panel must not take activation from the archive window, since
    // activeArchiveWindow looks at the active window to find what to follow.
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);

    // The column options are shown in place of a borrowed pane; they wait
    // outside the panel until then.
    m_columnPrefsView = m_ui->columnPrefsView;
    // Leaving a layout does not change a widget's parent, so the parent is cleared as well;
    // otherwise the options would still sit inside the panel.
    m_ui->contentLayout->removeWidget(m_columnPrefsView);
    m_columnPrefsView->setParent(nullptr);
    // The item data is the size plus HCTextSizeTagBase. updateColumnPrefsView searches for that
    // sum and columnTextSizeAction subtracts the base again, so the three must agree.
    for (const int size : HCTextSizeChoices())
        m_ui->columnTextSizeButton->addItem(QString::number(size), size + HCTextSizeTagBase);
    connect(m_ui->columnTextSizeButton, &QComboBox::activated, this, [this] { columnTextSizeAction(); });
    connect(m_ui->columnIconShownCheckBox, &QCheckBox::clicked, this, [this] { columnIconAction(); });
    connect(m_ui->columnPreviewShownCheckBox, &QCheckBox::clicked, this, [this] { columnPreviewAction(); });

    m_window->adjustSize();
    // The centred position is the fallback for a first run; a saved frame, restored next,
    // overrides it. On a 1000 by 800 area at the origin, a 200 by 100 panel goes to (499, 399) -
    // (99, 49) = (400, 350).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
    const QByteArray frame = UserDefaults::standardUserDefaults().dataForKey(frameKey());
    if (!frame.isEmpty())
        m_window->restoreGeometry(frame);
    m_window->installEventFilter(this);

    registerNotificationObservers();
    updateWindow();
}

void HCViewPrefsWinController::registerNotificationObservers()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    const auto update = [this](const Notification& note) { updateContentView(&note); };
    center.addObserver(this, HCMainWindowDocumentWindowWillCloseNotification, nullptr, update);
    center.addObserver(this, HCMainWindowViewTypeChangedNotification, nullptr, update);
    // Focus moving to the panel itself or to another kind of window finds no archive window, so
    // the panel keeps its content while it is being used. The window already followed is skipped
    // too, which avoids taking its view out and putting it back.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] {
        HCMainWinController* window = activeArchiveWindow();
        if (!window || window == m_mainWindow)
            return;
        const Notification note{kMainWindowChanged, window, {}};
        updateContentView(&note);
    });
    // As a floating panel does, it hides while the program is inactive.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { followApplicationState(state == Qt::ApplicationActive); });
}

void HCViewPrefsWinController::followApplicationState(bool active)
{
    // Only a panel that was on screen sets the flag, so one the user had closed stays closed on
    // return.
    if (!active && m_window->isVisible()) {
        // The flag is set before hide() because the Hide event retitles the menu at once through
        // isVisible().
        m_hiddenWhileInactive = true;
        m_window->hide();
    } else if (active && m_hiddenWhileInactive) {
        m_hiddenWhileInactive = false;
        m_window->show();
    }
}

void HCViewPrefsWinController::updateWindow()
{
    updateColumnPrefsView();
    updateContentView(nullptr);
}

// Column options ------------------------------------------------------------------

void HCViewPrefsWinController::updateColumnPrefsView()
{
    HCPrefsModel* prefs = preferences();
    if (!prefs)
        return;
    // Only an item of exactly the stored size is selected.
    const double size = prefs->columnTextSize();
    // A stored 12.5 differs from 12.0 and gives -1, which clears the selection; so does a whole
    // size that is not among the items.
    const int item = size == double(int(size)) ? m_ui->columnTextSizeButton->findData(int(size) + HCTextSizeTagBase)
                                               : -1;
    // Setting these controls from code emits neither activated nor clicked, so refreshing them
    // does not write the preferences back.
    m_ui->columnTextSizeButton->setCurrentIndex(item);
    m_ui->columnIconShownCheckBox->setChecked(prefs->isColumnIconShown());
    m_ui->columnPreviewShownCheckBox->setChecked(prefs->isColumnPreviewShown());
}

void HCViewPrefsWinController::columnTextSizeAction()
{
    // With no item selected the tag is invalid, and nothing is written.
    const QVariant tag = m_ui->columnTextSizeButton->currentData();
    if (HCPrefsModel* prefs = preferences(); prefs && tag.isValid())
        prefs->setColumnTextSize(float(tag.toInt() - HCTextSizeTagBase));
}

void HCViewPrefsWinController::columnIconAction()
{
    if (HCPrefsModel* prefs = preferences())
        prefs->setColumnIconShown(m_ui->columnIconShownCheckBox->isChecked());
}

void HCViewPrefsWinController::columnPreviewAction()
{
    if (HCPrefsModel* prefs = preferences())
        prefs->setColumnPreviewShown(m_ui->columnPreviewShownCheckBox->isChecked());
}

// The content ------------------------------------------------------------------------

void HCViewPrefsWinController::updateContentView(const Notification* notification)
{
    // The old view goes back before any decision, so each early return below leaves the panel
    // empty, and a closing window gets its view out of the panel first.
    takeBackShownView();
    if (notification && notification->name == HCMainWindowDocumentWindowWillCloseNotification) {
        // The main window's going empties the panel; another window's going
        // leaves it showing the main window's options.
        if (notification->object == m_mainWindow || !m_mainWindow) {
            m_mainWindow = nullptr;
            return;
        }
        // The view types count up from HCIconsViewType, so the difference is the tab number: 0 for
        // the icons view.
        showForTab(m_mainWindow, m_mainWindow->viewType() - HCIconsViewType);
        return;
    }
    if (notification && notification->name == HCMainWindowViewTypeChangedNotification) {
        // Panes and tab come from the main window, whoever changed its view.
        if (m_mainWindow)
            showForTab(m_mainWindow, m_mainWindow->viewType() - HCIconsViewType);
        return;
    }
    HCMainWinController* window = notification ? qobject_cast<HCMainWinController*>(notification->object)
                                               : activeArchiveWindow();
    // When no archive window is active, a plain refresh stays with the window followed so far.
    if (!window && !notification)
        window = m_mainWindow;
    // A window without its tab view leaves the panel empty, and m_mainWindow keeps its old value.
    if (!window || !window->docTreeTabView())
        return;
    m_mainWindow = window;
    showForTab(window, window->docTreeTabView()->currentIndex());
}

void HCViewPrefsWinController::showForTab(HCMainWinController* window, int tab)
{
    // The column view has no page in the borrowed stack, so the numbers shift after it: tabs 0 and
    // 1 use pages 0 and 1, tab 2 uses the panel's own options and tab 3 uses page 2. Other numbers
    // show nothing.
    switch (tab) {
    case 0:
    case 1:
        show(window->viewPrefsTabView(), tab);
        break;
    case 2:
        show(m_columnPrefsView, -1);
        break;
    case 3:
        show(window->viewPrefsTabView(), 2);
        break;
    default:
        break;
    }
}

void HCViewPrefsWinController::show(QWidget* view, int tab)
{
    if (!view)
        return;
    // A negative tab means the view has no pages to choose from.
    if (auto* tabs = qobject_cast<QStackedWidget*>(view); tabs && tab >= 0)
        tabs->setCurrentIndex(tab);
    // Adding to the layout makes the panel the view's parent, and takeBackShownView has to undo
    // that before the panel is deleted. The view was hidden when last taken out, hence the
    // explicit show().
    m_ui->contentLayout->addWidget(view);
    view->show();
    m_shownView = view;
}

void HCViewPrefsWinController::takeBackShownView()
{
    // The guarded pointer also reads as null when the view has been destroyed in the meantime.
    if (!m_shownView)
        return;
    m_ui->contentLayout->removeWidget(m_shownView);
    m_shownView->hide();
    m_shownView->setParent(nullptr);
    m_shownView = nullptr;
}

// Windows ------------------------------------------------------------------------------

HCMainWinController* HCViewPrefsWinController::archiveWindowOf(const QWidget* window) const
{
    if (!window || !m_controller)
        return nullptr;
    // Controllers whose window is not loaded are passed over before window() is asked for.
    for (Document* doc : m_controller->documents())
        for (WindowController* controller : doc->windowControllers())
            if (auto* archive = qobject_cast<HCMainWinController*>(controller);
                archive && archive->isWindowLoaded() && archive->window() == window)
                return archive;
    return nullptr;
}

HCMainWinController* HCViewPrefsWinController::activeArchiveWindow() const
{
    return archiveWindowOf(QApplication::activeWindow());
}

bool HCViewPrefsWinController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
            // Both events retitle the menu command, which covers closing the panel by its own
            // title bar as well as by close().
            updateToggleItemTitle();
            if (event->type() == QEvent::Hide)
                saveFrame();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // Moves made while the panel is hidden, such as the first placement, are not saved as
            // the user's choice.
            if (m_window->isVisible())
                saveFrame();
            break;
        default:
            break;
        }
    }
    // The filter only watches; the event still reaches the panel.
    return QObject::eventFilter(watched, event);
}

void HCViewPrefsWinController::saveFrame() const
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(m_window->saveGeometry(), frameKey());
}

void HCViewPrefsWinController::updateToggleItemTitle() const
{
    MainMenu* menu = m_controller ? m_controller->mainMenu() : nullptr;
    if (QAction* item = menu ? menu->action(QStringLiteral("actionToggleViewOptions")) : nullptr)
        item->setText(toggleItemTitle(isVisible()));
}
