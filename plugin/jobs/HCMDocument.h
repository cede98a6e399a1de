#pragma once
// The plug-in's job document: one archive, compress or extract job, or one
// archive read for the browse menu. It owns the tree and disk models of its
// type (the application's model classes, served through HCModelDocument),
// runs the job on a worker thread and shows it in a job view stacked into
// the controller's progress panel. The application has a document class of
// the same name; this one lives in the namespace hcm.
//
// Threads: created, started and closed on the main thread; the job runs on
// its own worker; the models reach the view through the report methods,
// which they call on the main thread.

#include "HCModelDocument.h"
#include "VFNode.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class HCListing;
class HCMCocoaController;
class QWidget;
class QStackedWidget;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
namespace Ui {
class HCDocument;
}

// Tags of the password view's buttons, handed to the disk model as its
// decision: try the typed password, skip this file, abort the job.
inline constexpr int HCMPasswordConfirmTag = 1;
inline constexpr int HCMPasswordSkipTag = 0;
inline constexpr int HCMPasswordAbortTag = 2;

// Heights of the job view's three pages: status, message, password.
inline constexpr int HCMStatusTabHeight = 68;
inline constexpr int HCMMessageTabHeight = 110;
inline constexpr int HCMPasswordTabHeight = 115;
inline constexpr int HCMJobViewWidth = 400;

// Command ids of browsed entries: docKey x 10,000,000 + the entry's index,
// in unsigned 32-bit arithmetic; folders only implied by the listing take
// indexes from -10000 upward.
inline constexpr quint32 HCMCommandIDBlock = 10000000;
inline constexpr qint64 HCMFirstSynthesizedIndex = -10000;

namespace hcm {

class HCDocument : public QObject, public HCModelDocument {
    Q_OBJECT
public:
    // The models of a document type. forWriting: the pair for a new archive.
    struct Models {
        std::unique_ptr<HCTreeModel> treeModel;
        std::unique_ptr<HCDiskModel> diskModel;
    };
    using ModelFactory = std::function<Models(HCDocument* document, const QString& type, bool forWriting)>;
    // Each format registers the types it reads (and, where it can create
    // them, writes); the ZIP family is registered by the plug-in itself.
    static void registerModels(const QStringList& readTypes, const QStringList& writeTypes, ModelFactory factory);

    // Takes the shared controller; the job view is made at once.
    explicit HCDocument(QObject* parent = nullptr);
    ~HCDocument() override;

    HCMCocoaController* controller() const { return m_controller; }

    // Set-up, main thread.
    QString fileName() const override;
    void setFileName(const QString& path) override;
    QString fileType() const override;
    void setFileType(const QString& type);
    quint32 docKey() const override { return m_docKey; }
    void setDocKey(quint32 key) { m_docKey = key; }
    QVariantMap archiveParameters() const override;
    void setArchiveParameters(const QVariantMap& parameters);
    QVariantMap fileParameters() const override;
    void setFileParameters(const QVariantMap& parameters) override;
    HCTreeModel* treeModel() const override { return m_treeModel.get(); }
    HCDiskModel* diskModel() const override { return m_diskModel.get(); }
    HCModelPreferences* preferences() const override;

    // Job starters, main thread; each returns at once.
    void readAndExtractAllToDestination(const QString& destination);
    void addChildren(const QStringList& paths);
    void compressFiles(const QStringList& paths);
    // The root of the entry tree for the browse menu; a childless root named
    // "._." when the archive needs a password to be listed; nullptr when it
    // cannot be read (the document then closes).
    VFNode* readAndReturnRoot();
    // Into the archive's folder, or into `destination` when one is given.
    void extractNodeWithID(quint32 commandID, const QString& destination = {});
    // Keeps something the job needs (a workspace) until the job has closed.
    void holdUntilClosed(std::shared_ptr<void> held) { m_held.push_back(std::move(held)); }
    // Items handed over by second names: the names they have on disk.
    void setDiskNames(const QHash<QString, QByteArray>& names) { m_diskNames = names; }
    QByteArray diskNameOf(const QString& path) const override { return m_diskNames.value(path); }

    // Lists fileName and builds the entry tree; any thread.
    bool readFromFile(const QString& path);
    // Sets fileName and makes the models of a new archive of the type.
    bool writeToFile(const QString& path);

    // Flags, any thread.
    bool isCancelling() const override { return m_cancelling; }
    void setCancelling(bool cancelling) override;
    bool hasUI() const { return m_hasUI; }
    void setHasUI(bool hasUI) override { m_hasUI = hasUI; }
    bool showContents() const override { return m_showContents; }
    // While the host fills a menu, it says how much may be listed.
    bool listingShouldStop(qint64 entriesListed) const override;
    bool isOpenProtected() const { return m_openProtected; }
    void setOpenProtected(bool openProtected) override { m_openProtected = openProtected; }
    // Whether the job ran to its end: not cancelled, no error or warning
    // reported, its result in place. The delete-after preferences ask it.
    bool jobSucceeded() const;

    // Reports from the models and the document itself, main thread.
    bool reportsToDocument() const override { return true; }
    void updateStatusInfoWithModel(QObject* model) override;
    void updateStatusInfoWithName(const QString& name);
    void updateProgressInfoWithModel(HCDiskModel* model) override;
    void showFileIOError(const QString& message) override;
    void showFileIOErrorWithTitle(const QString& title, const QString& message) override;
    void showProcessWarningPanel(const QString& message) override;
    void showPasswordWindowWithInfo(const QString& fileName, bool afterWrongPassword = false) override;
    bool waitsAfterMessages() const override { return true; }
    void showTabWithIndex(int index);
    void showContentView();
    // Removes the job view and leaves the controller, which deletes the
    // document soon after.
    void close();

    // Policies of the plug-in's models.
    QString scratchFolderName() const override { return QStringLiteral("tempCM"); }
    NameClash nameClashPolicy() const override { return NameClash::Number; }
    bool groupsExtractedItems() const override { return true; }
    QString statusText(const QString& text) const override;
    bool showsEntryCounts() const override { return false; }

    // Actions of the job view.
    void cancelAction();
    void defaultButtonAction();
    void confirmPasswordAction(int tag);

    // The job view and its parts (tests and screenshots look at them).
    QWidget* contentView() const { return m_contentView; }
    QStackedWidget* contentTabView() const;
    QLabel* statusInfoTextField() const;
    QProgressBar* progressInfoProgressBar() const;
    QLabel* progressInfoTextField() const;
    QPushButton* cancelButton() const;
    QLabel* alertTitleTextField() const;
    QLabel* alertMessageTextField() const;
    QLabel* passwordInfoTextField() const;
    QLineEdit* askPasswordTextField() const;
    QPushButton* passSkipButton() const;
    QPushButton* passAbortButton() const;
    QPushButton* passConfirmButton() const;
    QPushButton* alertDefaultButton() const;

signals:
    // After close(): the job has ended and its view is gone.
    void closed(hcm::HCDocument* document);

private:
    // Thread entries.
    void readAndExtractToDestination(const QString& destination);
    // Shows the message in the job view, waits until it is dismissed, then closes the job.
    void failWithMessage(const QString& message);
    // The message tab with the title and message.
    void showMessage(const QString& title, const QString& message);
    // The tab's height: the fixed one, or what a longer text needs.
    int tabHeight(int index) const;
    void extractNodeByID(quint32 commandID, const QString& destination);
    void insertChildren(const QStringList& paths);
    void runCompressFiles(const QStringList& paths);

    bool makeModels(const QString& type, bool forWriting);
    void buildTree(HCListing& listing);
    void startWorker(std::function<void()> job);
    // Ends a worker's job: the disk model's close on a thread of its own.
    void finishJob();
    void waitWhilePaused();
    void moveToTrash(const QStringList& paths);
    void noteFailure() { m_failed = true; }

    HCMCocoaController* m_controller;
    std::unique_ptr<HCTreeModel> m_treeModel;
    std::unique_ptr<HCDiskModel> m_diskModel;
    mutable std::mutex m_mutex;
    QString m_fileName;
    QString m_fileType;
    QVariantMap m_archiveParameters;
    QVariantMap m_fileParameters;
    quint32 m_docKey = 0;
    std::atomic<bool> m_showContents{false};
    std::atomic<bool> m_openProtected{false};
    std::atomic<bool> m_cancelling{false};
    std::atomic<bool> m_wasCancelled{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_hasUI{true};
    bool m_closed = false;
    std::vector<std::shared_ptr<void>> m_held;
    QHash<QString, QByteArray> m_diskNames;

    QPointer<QWidget> m_contentView;
    std::unique_ptr<Ui::HCDocument> m_ui;
    std::thread m_worker;
    std::thread m_closer;
};

}  // namespace hcm
