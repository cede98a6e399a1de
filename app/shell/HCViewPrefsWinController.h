#pragma once
// The view-options panel: a small floating tool window that shows the view
// options of the archive window that is the main one. It borrows that
// window's option panes (the window keeps owning them) and selects the pane
// of the view the window shows; for the column view it shows options of its
// own, which it writes to the preferences. The document controller makes it
// on first use and keeps it for the rest of the run.

#include "HCMainWinController.h"

#include <QObject>
#include <QPointer>

#include <memory>

class HCDocController;
class HCPrefsModel;
class QAction;
class QCheckBox;
class QComboBox;
class QWidget;
struct Notification;
namespace Ui {
class HCViewPrefsWindow;
}

inline const QString HCViewPrefsWindowAutosaveName = QStringLiteral("HCViewPrefsWindow");

class HCViewPrefsWinController : public QObject {
    Q_OBJECT
public:
    explicit HCViewPrefsWinController(HCDocController* controller);
    ~HCViewPrefsWinController() override;

    QWidget* window() const { return m_window; }
    HCPrefsModel* preferences() const;
    bool isVisible() const;
    void showWindow();
    void close();

    QWidget* contentView() const;
    QWidget* columnPrefsView() const { return m_columnPrefsView; }
    QComboBox* columnTextSizeButton() const;
    QCheckBox* columnIconShownCheckBox() const;
    QCheckBox* columnPreviewShownCheckBox() const;
    // What the panel shows below its fixed content: a borrowed tab view,
    // its own column options, or nothing.
    QWidget* shownView() const { return m_shownView; }
    // The archive window whose options the panel follows.
    HCMainWinController* mainWindowController() const { return m_mainWindow; }

    // The title of the view-options command (tag 29001) while the panel
    // is visible or not.
    static QString toggleItemTitle(bool panelVisible);

    void columnTextSizeAction();
    void columnIconAction();
    void columnPreviewAction();
    void updateWindow();
    void updateColumnPrefsView();
    // With a notification: the main window changed its view, closed or
    // became main; with none: follows the application's main window.
    void updateContentView(const Notification* notification);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowDidLoad();
    void registerNotificationObservers();
    void takeBackShownView();
    void show(QWidget* view, int tab);
    void showForTab(HCMainWinController* window, int tab);
    HCMainWinController* archiveWindowOf(const QWidget* window) const;
    HCMainWinController* activeArchiveWindow() const;
    void saveFrame() const;
    void updateToggleItemTitle() const;
    void followApplicationState(bool active);

    HCDocController* m_controller;
    std::unique_ptr<Ui::HCViewPrefsWindow> m_ui;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_columnPrefsView;
    QPointer<QWidget> m_shownView;
    QPointer<HCMainWinController> m_mainWindow;
    bool m_hiddenWhileInactive = false;
};
