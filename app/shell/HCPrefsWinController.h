#pragma once
// The preferences window: a pane toolbar over the General, New Archive,
// Archiving, Extracting and Update panes. Every control writes its setting through
// the preferences model at once and is refreshed from the model when the
// setting's change notification arrives on the distributed centre (object
// "HCPrefsModelObject"), so changes made by the file-manager plug-in show
// here and ours show there; the dependent enabling follows the notification
// too. It knows nothing of archive windows, so the plug-in can use it.

#include "SUUpdater.h"
#include "VAToolbar.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class HCFavoritesListModel;
class HCPrefsModel;

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QLineEdit;


namespace Ui {
class HCPrefsWindow;
}

inline const QString HCPreferencesToolbarIdentifier = QStringLiteral("HCPreferencesToolbar");
inline const QString HCPreferencesToolbarGeneralItemIdentifier = QStringLiteral("HCPreferencesToolbarGeneraltem");
inline const QString HCPreferencesToolbarNewArchiveItemIdentifier = QStringLiteral("HCPreferencesToolbarNewArchiveItem");
inline const QString HCPreferencesToolbarArchivingItemIdentifier = QStringLiteral("HCPreferencesToolbarArchivingItem");
inline const QString HCPreferencesToolbarExtractingItemIdentifier = QStringLiteral("HCPreferencesToolbarExtractingItem");
inline const QString HCPreferencesToolbarUpdateItemIdentifier = QStringLiteral("HCPreferencesToolbarUpdateItem");

class HCPrefsWinController : public QObject, public VAToolbarDelegate {
    Q_OBJECT
public:
    // The panes, in toolbar order; the last tab is the empty one shown while
    // the window changes its height.
    enum Pane { GeneralPane = 0, NewArchivePane, ArchivingPane, ExtractingPane, UpdatePane, PaneCount };
    // The tags of the interval menu's items, and the seconds each stands for.
    static constexpr int dailyTag = 30004;
    static constexpr int weeklyTag = 30005;
    static constexpr int monthlyTag = 30006;
    static int intervalSecondsForTag(int tag);
    static constexpr int maximumFavorites = 20;

    explicit HCPrefsWinController(HCPrefsModel* preferences, QObject* parent = nullptr);
    ~HCPrefsWinController() override;

    HCPrefsModel* preferences() const { return m_preferences; }
    // The update checker the Update pane drives (its owner's); may be none.
    void setUpdater(SUUpdater* updater) { m_updater = updater; }
    SUUpdater* updater() const { return m_updater; }
    // The window, built on first use.
    QDialog* window();
    Ui::HCPrefsWindow* ui() const { return m_ui.get(); }
    VAToolbar* toolbar() const { return m_toolbar; }
    void showWindow();

    // Panes.
    void showTabWithIndex(int index);
    int selectedPane() const { return m_selectedPane; }
    int paneHeight(int index) const { return m_paneHeights.value(index); }

    // Favourites as the table shows them, and the operations on them.
    QStringList favorites() const { return m_favorites; }
    void addFavorite();
    void deleteFavorite();
    void insertFavorites(const QStringList& paths, int index);
    void moveFavorites(const QList<int>& rows, int index);
    HCFavoritesListModel* favoritesModel() const { return m_favoritesModel; }

    // The notice sheet on the window (one "OK" button).
    void showInfoSheet(const QString& title, const QString& message);
    QMessageBox* infoSheet() const { return m_infoSheet; }

    // Fills every pane from the model, shows the General pane.
    void updateWindow();

    // VAToolbarDelegate
    QStringList toolbarAllowedItemIdentifiers(VAToolbar* toolbar) override;
    QStringList toolbarDefaultItemIdentifiers(VAToolbar* toolbar) override;
    VAToolbarItem* toolbarItemForItemIdentifier(VAToolbar* toolbar, const QString& identifier,
                                                bool willBeInserted) override;

    // Volume sizes: the stored size of a field value in a unit (tags 26950
    // kilobytes, 26952 gigabytes, others megabytes); nothing when it does not
    // fit 64 bits. And the value and unit that show a stored size.
    static std::optional<quint64> volumeSize(quint64 value, int unitTag);
    static std::pair<QString, int> volumeSizeDisplay(quint64 size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Update = std::function<void(bool fromNotification)>;

    void windowDidLoad();
    void initializeToolbar();
    void bindControls();
    void registerDragTypes();
    void subscribe(const QStringList& notifications, const Update& update);
    void fitWindowToPane(int pane);
    void windowDidBecomeKey();

    void bindCheckbox(QCheckBox* box, bool (HCPrefsModel::*get)() const, void (HCPrefsModel::*set)(bool),
                      const QString& notification, std::function<void()> after = {});
    void bindChoice(QButtonGroup* group, int (HCPrefsModel::*get)() const, void (HCPrefsModel::*set)(int),
                    const QString& notification, std::function<void(int)> after = {});
    void bindPopup(QComboBox* box, int (HCPrefsModel::*get)() const, void (HCPrefsModel::*set)(int),
                   const QString& notification, bool unknownSelectsFirst);
    void bindComment(QLineEdit* field, QString (HCPrefsModel::*get)() const,
                     void (HCPrefsModel::*set)(const QString&), const QString& notification);
    void bindVolumeSize(QLineEdit* field, QComboBox* unit, quint64 (HCPrefsModel::*get)() const,
                        void (HCPrefsModel::*set)(quint64), const QString& notification);
    void bindPassword(QLineEdit* password, QLineEdit* confirm, QWidget* errorNotice, QWidget* mismatchNotice,
                      QByteArray (HCPrefsModel::*get)() const, void (HCPrefsModel::*set)(const QByteArray&),
                      const QString& notification);
    void bindIsoFileSystems();
    void bindTarLevel();
    void bindFavorites();
    void bindUpdates();
    void applyZipPasswordEnabling();
    void applyDmgPasswordEnabling();

    HCPrefsModel* m_preferences;
    QPointer<SUUpdater> m_updater;
    std::unique_ptr<Ui::HCPrefsWindow> m_ui;
    QPointer<QDialog> m_window;
    QPointer<VAToolbar> m_toolbar;
    QPointer<QMessageBox> m_infoSheet;
    HCFavoritesListModel* m_favoritesModel = nullptr;
    std::vector<Update> m_updates;
    QStringList m_favorites;
    QList<int> m_paneHeights;
    int m_selectedPane = 0;
    bool m_showInfoSheet = false;
};
