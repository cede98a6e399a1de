#pragma once
// The plug-in's controller, one per host process (the newest one made is the
// shared one): it owns the plug-in's preferences model, the running job
// documents and the documents opened for the browse menu, the progress panel
// in which the jobs stack their views, the two modal settings dialogs whose
// controls the menu side reads, the notice that a destination is missing,
// the icon cache of the menus, the preferences window, the updater stand-in
// and the check, every 600 s, whether the application is installed.
//
// Main thread only, except the installed check, which runs on a thread of
// its own and publishes its answer once, atomically.

#include "HCMPanelPlacement.h"
#include "SUUpdater.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

class HCIconCache;
class HCPrefsModel;
class QCheckBox;
class QComboBox;
class QDialog;
class QIcon;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QWidget;
namespace Ui {
class HCMController;
}
namespace hcm {
class HCDocument;
class HCPrefsWinController;
}

// Where the progress panel's frame is kept in the host's settings: two
// blanks between "Frame" and the name, as the panel has always kept it.
inline const QString HCMMainWindowAutosaveName = QStringLiteral("HCMMainWindow");
inline const QString HCMIdentifierKey = QStringLiteral("com.vantor.Halcyon");
// Choice tags of the volume-size unit menus.
inline constexpr int HCMUnitKBTag = 26950;
inline constexpr int HCMUnitMBTag = 26951;
inline constexpr int HCMUnitGBTag = 26952;
// How often the installed check runs.
inline constexpr int HCMAppCheckIntervalSeconds = 600;

class HCMCocoaController : public QObject, public SUUpdater::Delegate {
    Q_OBJECT
public:
    // init: becomes the shared controller.
    explicit HCMCocoaController(QObject* parent = nullptr);
    ~HCMCocoaController() override;
    static HCMCocoaController* sharedController();

    QWidget* window() const;
    // Every running job document; the controller owns them until their close.
    const QList<hcm::HCDocument*>& documents() const { return m_documents; }
    void addDocument(hcm::HCDocument* document);
    // Called by the document's close: forgets it and deletes it later.
    void removeDocument(hcm::HCDocument* document);
    // Document key -> document opened for the browse menu (also in documents).
    QMap<quint32, hcm::HCDocument*>& keyedDocuments() { return m_keyedDocuments; }
    HCPrefsModel* preferences() const { return m_preferences.get(); }
    SUUpdater* updater() const { return m_updater.get(); }
    bool isAppInstalled() const { return m_appInstalled.load(); }

    // The settings dialogs' controls, read by the menu side after a dialog.
    QLineEdit* zipVolumeSizeTextField() const;
    QComboBox* zipVolumeSizeButton() const;
    QLineEdit* zipArchiveCommentTextField() const;
    QComboBox* dmgFormatButton() const;
    QComboBox* dmgVolumeSizeButton() const;
    QLineEdit* dmgVolumeSizeTextField() const;
    QCheckBox* dmgPasswordCheckbox() const;
    QLineEdit* dmgPasswordTextField() const;
    QLabel* dmgPassErrorTextField() const;
    QLineEdit* dmgPassConfirmTextField() const;
    QLabel* dmgPassConfirmErrTextField() const;
    QCheckBox* isoISOCheckbox() const;
    QCheckBox* isoUDFCheckbox() const;
    QCheckBox* isoHFSCheckbox() const;
    QPushButton* archiveParamsOkButton() const;
    QSlider* compressionLevelSlider() const;
    QLabel* compressionLevelTextField() const;
    QLineEdit* commentTextField() const;
    QCheckBox* passwordCheckbox() const;
    QLineEdit* passwordTextField() const;
    QLabel* passErrorTextField() const;
    QLineEdit* passConfirmTextField() const;
    QLabel* passConfirmErrTextField() const;
    QComboBox* encryptMethodButton() const;
    QCheckBox* preserveMacCheckbox() const;
    QPushButton* fileParamsOkButton() const;
    QDialog* archiveParamsWindow() const;
    QDialog* fileParamsWindow() const;
    // The selected item's tag of a choice menu (its item data).
    static int selectedTag(const QComboBox* button);

    // The progress panel; the job documents open and close it.
    void openMainWindow();
    void closeMainWindow();
    // The scroll view's document view that holds the job views, oldest at
    // the top; the panel's content height (1 before the first view).
    QWidget* jobViewsContainer() const { return m_documentView; }
    QScrollArea* scrollView() const { return m_scrollView; }
    QList<QWidget*> jobViews() const;
    int panelContentHeight() const { return m_panelHeight; }
    // Grows (or shrinks) the panel's content keeping its top edge in place,
    // unless the bottom would leave the screen: the panel then moves up, and
    // one taller than the screen is cut to fit it, its jobs scrolling.
    void resizePanelBy(int delta);
    // Puts the job views one below the other and sizes the document view.
    void layOutJobViews();

    // Run a settings dialog modally; return when it is closed with OK.
    void showArchiveParamWindowForType(const QString& type);
    void showFileParamWindowForType(const QString& type);
    // The dialogs' actions.
    void compressionLevelAction();
    void usesPasswordAction();
    void dmgPasswordAction();
    void isoFileSystemAction();
    void archiveParamsOKAction();
    void fileParamsOKAction();
    void controlTextDidChange(QLineEdit* field);
    void controlDidFailToValidatePartialString(QLineEdit* field);

    // The destination-not-found notice; not modal.
    void showLocationNotice();
    QDialog* alertWindow() const { return m_alertWindow; }

    // The icon cache of the menus ("CMIconsData", "CMIconsList" in the
    // support folder): 16-pixel PNG images by entry kind.
    void initializeIconStorage();
    void saveIcons();
    void storeIconForType(const QIcon& icon, const QString& type);
    QIcon imageWithLockForType(const QString& type);
    QImage iconForType(const QString& type);
    QImage iconForFile(const QString& path);
    static QImage CGImageFromData(const QByteArray& data);
    void refreshIcons();

    // The installed check: now on a thread, and every 600 s after.
    void checkAppInstalled();
    void checkInThreadAppInstalled();
    // The application counts as installed when its desktop entry is found in
    // the XDG data folders and names an executable program.
    static bool findInstalledApplication();

    void checkForUpdates();
    void showPreferencesWindow();
    hcm::HCPrefsWinController* prefsWinController() const { return m_prefsWinController.get(); }
    static QString description() { return QStringLiteral("HCAppControllerObject"); }

    // SUUpdater::Delegate
    bool updaterShouldSynchronizePreferences(SUUpdater* updater) override;
    QString updaterPreferencesIdentifier(SUUpdater* updater) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadInterface();
    // Gives the panel its height and moves it to where the user wants it, as
    // far as the screen lets it; once the window manager has framed it.
    void placePanel();
    // The same, for a placing that the window manager undid: no more tries.
    void fitPanel();
    HCMPanelPlacement::Fit panelFit();
    void followScreens();
    // What the window manager's frame adds around the panel: as it is, once
    // framed; before, as it was for the last panel it framed.
    QMargins frameMargins();
    // Whether the panel's last move was the user's, not ours or the window
    // manager's.
    bool movedByUser();
    void makeDialog(QDialog*& dialog, QWidget* content, const QString& title);
    void sizeDialog(QDialog* dialog, int height);

    std::unique_ptr<SUUpdater> m_updater;
    QPointer<QWidget> m_window;
    QScrollArea* m_scrollView = nullptr;
    int m_panelHeight = 1;
    // The frame's top-left corner where the user wants the panel (saved when
    // it closes), and where it was last put: only the user's moves change
    // the first.
    QPoint m_panelHome;
    QPoint m_panelPlaced;
    // Whether the panel may still be put back where we put it, when the
    // window manager moves it elsewhere (once per placing).
    bool m_mayPutBack = false;
    // Where the pointer held the panel's frame at the last move the user
    // dragged it by (pointer less frame corner).
    std::optional<QPoint> m_dragGrip;
    QMargins m_frameMargins;
    // Whether the panel has been exposed since it was last shown, and so has
    // its window manager's frame.
    bool m_panelFramed = false;
    QWidget* m_documentView = nullptr;
    QList<hcm::HCDocument*> m_documents;
    QMap<quint32, hcm::HCDocument*> m_keyedDocuments;
    std::unique_ptr<HCPrefsModel> m_preferences;
    std::unique_ptr<hcm::HCPrefsWinController> m_prefsWinController;
    std::unique_ptr<HCIconCache> m_icons;
    std::atomic<bool> m_appInstalled{false};
    std::atomic<bool> m_checking{false};
    QTimer m_appCheckTimer;

    std::unique_ptr<Ui::HCMController> m_ui;
    QWidget* m_interface = nullptr;
    QDialog* m_archiveParamsWindow = nullptr;
    QDialog* m_fileParamsWindow = nullptr;
    QDialog* m_alertWindow = nullptr;
};
