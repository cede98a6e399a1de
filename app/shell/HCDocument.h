#pragma once
// The application's document: one archive file (or a new, still empty
// archive) with the two models that serve it and, normally, one archive
// window. Opening lists the archive through the disk model on the main
// thread, under a small open window that can also ask for a password or for
// the way to open a disk image, and turns the listing into the entry tree.
// The document also carries what ties a running operation to the user: its
// parameters and the cancelling and closing flags that every worker polls.

#include "Document.h"
#include "HCModelDocument.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>

class DocumentController;
class HCDiskModel;
class HCListing;
class HCOpenDocTabView;
class HCOpeningInputGate;
class HCTreeModel;
class VFNode;
class QDialog;
class QEventLoop;
class QFileDialog;
class QPushButton;
class QWidget;
namespace Ui {
class HCDocumentOpenView;
}

inline const QString HCDocumentDocTypeChangedNotification = QStringLiteral("HCDocumentDocTypeChanged");
inline const QString HCDocumentFileWrittenNotification = QStringLiteral("HCDocumentFileWritten");

// What the save panel's accessory offers the document: the window that made
// the new archive's settings panel provides it.
class HCSaveAccessoryProvider {
public:
    virtual ~HCSaveAccessoryProvider() = default;
    virtual QWidget* saveAccessoryView() = 0;
    virtual void setSavePanelOkButton(QPushButton* button) = 0;
    // The settings of the new archive, as its disk model reads them.
    virtual QVariantMap newArchiveParameters() const = 0;
};

class HCDocument : public Document, public HCModelDocument {
    Q_OBJECT
public:
    explicit HCDocument(QObject* parent = nullptr);
    ~HCDocument() override;

    // The sixteen types, with the extensions and MIME types that select them.
    static void registerDocumentTypes(DocumentController& controller);
    static const QStringList& documentTypeNames();
    // Whether saving an untitled document of the type makes a new archive.
    static bool canCreateType(const QString& type);

    // List columns of a type: entry keys, their titles, and the tags of the
    // optional columns (every key but the name), in key order. Empty for an
    // unknown type (exact, case-sensitive names).
    static QStringList attributeKeysForDocType(const QString& type);
    static QStringList attributeGUINamesForDocType(const QString& type);
    static QList<int> attributeTagsForDocType(const QString& type);

    HCTreeModel* treeModel() const override { return m_treeModel.get(); }
    HCDiskModel* diskModel() const override { return m_diskModel.get(); }
    QString fileName() const override { return Document::fileName(); }
    void setFileName(const QString& path) override { Document::setFileName(path); }
    QString fileType() const override { return Document::fileType(); }

    // Posts HCDocumentDocTypeChangedNotification on every call.
    void setFileType(const QString& type) override;
    bool hasUI() const { return m_hasUI; }
    void setHasUI(bool hasUI) override { m_hasUI = hasUI; }

    // Main thread: lists the archive and builds the entry tree. On success
    // the opening window stays up until the archive window is made.
    bool readFromFile(const QString& path, const QString& type) override;
    // Makes the archive window; while the opening window is still up, a
    // Cancel there drops the window and closes the document instead.
    void makeWindowControllers() override;
    // The archive window calls this between the steps of its making: the
    // opening window is drawn and its Cancel heard. False once cancelled.
    bool serveOpening();

    bool areFilesAppendable() const;
    bool areFilesRenamable() const;
    bool areFilesDeletable() const;

    // The open window. showTabWithIndex(1) asks for the password and (2) for
    // the disk-image mode; both return after the user's answer.
    void showTabWithIndex(int index);
    void filePasswordAction();
    void openTypeAction();
    int openType() const { return m_openType; }
    // The opening window's bar follows the listing; it is drawn at once,
    // since the listing holds the main thread.
    void showListingProgress(quint64 done, quint64 total) override;
    // The opening window's Cancel, shown while the listing can be stopped.
    bool setOpenCancellable(bool cancellable) override;
    bool isOpenCancelled() const override { return m_openDeclined; }
    void declineOpen() override { m_openDeclined = true; }
    void askOpenPassword() override { showTabWithIndex(1); }
    // A declined question answers read-only: an opening that is being
    // cancelled makes no working copy.
    int askOpenMode() override
    {
        showTabWithIndex(2);
        return m_openDeclined ? HCOpenReadOnlyTag : m_openType;
    }
    QDialog* openWindow() const;
    HCOpenDocTabView* openTabView() const;

    // Parameters of the running operation. Read by workers, replaced whole.
    QVariantMap fileParameters() const override;
    void setFileParameters(const QVariantMap& parameters) override;
    QVariantMap archiveParameters() const override;
    void setArchiveParameters(const QVariantMap& parameters);

    bool isClosing() const override { return m_isClosing; }
    bool isCancelling() const override { return m_isCancelling; }
    void setCancelling(bool cancelling) override { m_isCancelling = cancelling; }

    // The first save: copies an opened archive to the path, or creates the
    // new, empty archive of the type.
    bool writeToFile(const QString& path, const QString& type) override;
    QString fileTypeFromLastRunSavePanel() const { return fileType(); }
    bool fileNameExtensionWasHiddenInLastRunSavePanel() const { return false; }
    bool prepareSavePanel(QFileDialog* panel);

    // A windowless document that compresses single files with the tar
    // model of the type.
    void compressFiles(const QStringList& files, const QString& type, const QString& destination);

    // Waits, keeping the interface alive, until running work has stopped.
    void close() override;

protected:
    // The models for a type; false, making none, for a type without them.
    // Saving makes models only for the types that can be created.
    virtual bool makeModels(const QString& type, bool forSaving);
    // The disk model of a type's format alone; nullptr when there is none.
    virtual std::unique_ptr<HCDiskModel> makeDiskModel(const QString& type);
    void setModels(std::unique_ptr<HCTreeModel> treeModel, std::unique_ptr<HCDiskModel> diskModel);

    virtual void showOpenWindow(const QString& path);
    virtual void closeOpenWindow();
    // Tells the user that the file could not be opened.
    virtual void presentOpenFailure(const QString& path);
    // Runs at each step of the opening, just before the opening window is
    // served: where a test clicks Cancel.
    virtual void willServeOpenWindow() {}

private:
    // Answers how many folders it made up; stops where the user cancels.
    qint64 buildTree(HCListing& listing);
    // While the tree is built from the listing, every kRecordsPerServe
    // records: the opening window's bar goes on from where the listing left
    // it, the window is drawn and its Cancel heard. False once cancelled.
    bool serveOpenWindow(quint64 done, quint64 total);
    static constexpr std::size_t kRecordsPerServe = 1024;
    static void countInvisibleChildren(VFNode* top, HCListing& listing);
    // The opening window goes, and what the listing left out is told.
    void finishOpening();
    // Escape on a question: the opening is cancelled.
    void declineQuestion();
    void stopModal();
    void waitUntilProcessingStops();

    std::unique_ptr<HCTreeModel> m_treeModel;
    std::unique_ptr<HCDiskModel> m_diskModel;
    mutable QMutex m_parametersMutex;
    QVariantMap m_archiveParameters;
    QVariantMap m_fileParameters;
    std::atomic<bool> m_isClosing{false};
    std::atomic<bool> m_isCancelling{false};
    bool m_hasUI = true;
    int m_openType = 0;
    bool m_openDeclined = false;
    // Where the bar stood (of 1,000) when the tree began; -1 before.
    int m_treeBarStart = -1;
    // The tree stands, the opening window waits for the archive window.
    bool m_windowPending = false;
    bool m_makingWindow = false;
    QString m_openingNote;

    QPointer<QDialog> m_openWindow;
    std::unique_ptr<HCOpeningInputGate> m_inputGate;
    std::unique_ptr<Ui::HCDocumentOpenView> m_openUi;
    QString m_openPath;
    QEventLoop* m_modalLoop = nullptr;
};
