/*
 * Carries an archive job from its start on the main thread to the removal of its view. The models
 * come from registered factories; a starter stacks the job view and hands the work to m_worker,
 * which ends through finishJob or posts close itself. A worker held by an error message polls the
 * disk model's paused flag, which the view's buttons clear. File name, type and parameters are
 * shared under m_mutex, and the job's flags are atomics. Jobs may reset m_cancelling as they end,
 * while m_wasCancelled and m_failed stay set and decide whether sources may go to the trash.
 */
#include "HCMDocument.h"

#include "HCDiskModel.h"
#include "HCDocument.h"
#include "HCEntryRecord.h"
#include "HCListing.h"
#include "HCMArchiveFormats.h"
#include "HCMCocoaController.h"
#include "HCMZipDiskModel.h"
#include "HCMainThread.h"
#include "HCPrefsModel.h"
#include "HCTreeModel.h"
#include "ListingAllowance.h"
#include "PlainText.h"
#include "Workspace.h"
#include "ui_HCDocument.h"

#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QMap>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <functional>
#include <map>
#include <sys/stat.h>

namespace hcm {

namespace {
// One factory with the types it serves. A type may stand in both lists; makeModels picks the list
// by whether the archive is read or written.
struct Registration {
    QStringList readTypes;
    QStringList writeTypes;
    HCDocument::ModelFactory factory;
};

QList<Registration>& registrations()
{
    // Local to the function, so the list is constructed at its first use, even when a registration
    // runs during static initialization.
    static QList<Registration> list;
    return list;
}

// Gives an empty string for a path that ends in a slash, which is why sharedNames strips trailing
// slashes first.
QString lastComponent(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Names that more than one of the items would take at the top of an archive
// (items chosen in different folders), as they are shown.
QStringList sharedNames(const QStringList& paths, const std::function<QByteArray(const QString&)>& diskNameOf)
{
    QSet<QByteArray> seen;
    QStringList shared;
    for (QString path : paths) {
        // "/a/docs/" and "/b/docs" must both count as "docs". The size check keeps a bare "/" from
        // becoming empty.
        while (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        // The lookup uses the path without its trailing slashes. An empty answer means that no
        // separate disk name was set, so the path's own last component counts.
        const QByteArray stored = diskNameOf(path);
        const QByteArray name = stored.isEmpty() ? QFile::encodeName(lastComponent(path)) : stored;
        // Names are compared as bytes and decoded for display only. With /a/x.txt, /b/x.txt and
        // /c/x.txt the second and third are both found here, yet "x.txt" is reported once.
        if (seen.contains(name)) {
            const QString shown = QFile::decodeName(name);
            if (!shared.contains(shown))
                shared << shown;
        }
        seen.insert(name);
    }
    return shared;
}
}  // namespace

// Order matters: makeModels takes the first registration that lists the type, so a later one for
// the same type is not reached.
void HCDocument::registerModels(const QStringList& readTypes, const QStringList& writeTypes, ModelFactory factory)
{
    registrations().append({readTypes, writeTypes, std::move(factory)});
}

HCDocument::HCDocument(QObject* parent)
    : QObject(parent)
    , m_controller(HCMCocoaController::sharedController())
    , m_ui(std::make_unique<Ui::HCDocument>())
{
    // Made without a parent, since it joins the controller's container only in showContentView.
    // The destructor deletes it; the QPointer reads null if a parent widget has deleted it before.
    m_contentView = new QWidget;
    m_ui->setupUi(m_contentView);
    m_contentView->setFixedSize(HCMJobViewWidth, HCMStatusTabHeight);
    m_ui->contentTabView->setCurrentIndex(0);
    // The tag travels with the button as a property: the click handler reads it back and
    // confirmPasswordAction passes it to the disk model as the decision.
    m_ui->passConfirmButton->setProperty("tag", HCMPasswordConfirmTag);
    m_ui->passSkipButton->setProperty("tag", HCMPasswordSkipTag);
    m_ui->passAbortButton->setProperty("tag", HCMPasswordAbortTag);
    m_ui->iconView->setPixmap(QIcon::fromTheme(QStringLiteral("package-x-generic")).pixmap(40, 40));
    connect(m_ui->cancelButton, &QPushButton::clicked, this, [this] { cancelAction(); });
    connect(m_ui->alertDefaultButton, &QPushButton::clicked, this, [this] { defaultButtonAction(); });
    for (QPushButton* button : {m_ui->passConfirmButton, m_ui->passSkipButton, m_ui->passAbortButton})
        connect(button, &QPushButton::clicked, this,
                [this, button] { confirmPasswordAction(button->property("tag").toInt()); });
    // Return in the password field counts as the confirm button.
    connect(m_ui->askPasswordTextField, &QLineEdit::returnPressed, this,
            [this] { confirmPasswordAction(HCMPasswordConfirmTag); });
}

HCDocument::~HCDocument()
{
    // The threads end on their own; a worker still waiting on a question is
    // released so that it can.
    m_cancelling = true;
    // Released only after m_cancelling is set, so that a worker waking up here already finds the
    // job cancelled.
    if (m_diskModel)
        m_diskModel->setPaused(false);
    // The worker is joined before the closer because its last step may be finishJob, which starts
    // m_closer. The other way round, a closer started late would still be joinable when its member
    // is destroyed, and std::thread then terminates the program.
    if (m_worker.joinable())
        m_worker.join();
    if (m_closer.joinable())
        m_closer.join();
    delete m_contentView.data();
}

QString HCDocument::fileName() const
{
    // The worker reads the name while the main thread may set it, so a copy is taken under the
    // lock. The other getters and setters below that lock m_mutex follow the same rule.
    std::lock_guard lock(m_mutex);
    return m_fileName;
}

void HCDocument::setFileName(const QString& path)
{
    std::lock_guard lock(m_mutex);
    m_fileName = path;
}

QString HCDocument::fileType() const
{
    std::lock_guard lock(m_mutex);
    return m_fileType;
}

void HCDocument::setFileType(const QString& type)
{
    std::lock_guard lock(m_mutex);
    m_fileType = type;
}

QVariantMap HCDocument::archiveParameters() const
{
    std::lock_guard lock(m_mutex);
    return m_archiveParameters;
}

void HCDocument::setArchiveParameters(const QVariantMap& parameters)
{
    std::lock_guard lock(m_mutex);
    m_archiveParameters = parameters;
}

QVariantMap HCDocument::fileParameters() const
{
    std::lock_guard lock(m_mutex);
    return m_fileParameters;
}

void HCDocument::setFileParameters(const QVariantMap& parameters)
{
    std::lock_guard lock(m_mutex);
    m_fileParameters = parameters;
}

HCModelPreferences* HCDocument::preferences() const
{
    // Null without a controller, so callers check the result before asking for a preference.
    return m_controller ? m_controller->preferences() : nullptr;
}

void HCDocument::setCancelling(bool cancelling)
{
    m_cancelling = cancelling;
}

bool HCDocument::listingShouldStop(qint64 entriesListed) const
{
    // The allowance applies only while readAndReturnRoot lists for browsing; a listing made for an
    // extraction is not cut short by it.
    return m_showContents && cm::ListingAllowance::shouldStop(entriesListed);
}

bool HCDocument::jobSucceeded() const
{
    // Reads m_wasCancelled rather than m_cancelling, which the jobs reset before they end.
    // Warnings count as failures too, since showMessage sets m_failed for each message.
    return !m_wasCancelled && !m_failed;
}

QString HCDocument::statusText(const QString& text) const
{
    const QString name = lastComponent(fileName());
    if (name.isEmpty() || text.isEmpty())
        return text;
    // Both values go into one arg call, so a "%2" inside a file name is not taken for a
    // placeholder. For "a.zip" and "Reading" the result is "a.zip - Reading".
    return tr("%1 - %2").arg(name, text);
}

// ---- models and reading

bool HCDocument::makeModels(const QString& type, bool forWriting)
{
    // The comma expression runs the built-in registrations once, at the first call; initialization
    // of a local static is thread-safe, so two documents starting together do not register twice.
    // Anything registered before that call stands earlier in the list and wins for a shared type.
    static const bool builtIn = (HCZipDiskModel::registerModels(), HCMRegisterArchiveFormats(), true);
    Q_UNUSED(builtIn);
    for (const Registration& registration : std::as_const(registrations())) {
        const QStringList& types = forWriting ? registration.writeTypes : registration.readTypes;
        if (!types.contains(type))
            continue;
        // The first match decides: if its factory gives only one model or none, the call fails
        // without trying later registrations.
        Models models = registration.factory(this, type, forWriting);
        if (!models.treeModel || !models.diskModel)
            return false;
        // The views and the throttle timers of the models belong to the
        // main thread, whichever thread reads the archive.
        if (QThread* main = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr) {
            // Qt lets an object be pushed to another thread only from the thread it lives in, so
            // the move is done here, on the thread that ran the factory.
            if (models.treeModel->thread() != main)
                models.treeModel->moveToThread(main);
            if (models.diskModel->thread() != main)
                models.diskModel->moveToThread(main);
        }
        // Stored only once both are there, so a failed call leaves the members as they were.
        m_treeModel = std::move(models.treeModel);
        m_diskModel = std::move(models.diskModel);
        return true;
    }
    return false;
}

// The argument is not used: the path comes from fileName(), so setFileName has to be called first.
bool HCDocument::readFromFile(const QString&)
{
    // A pipe or device named like an archive would hold the reader in its
    // open for good, and the menu's host with it.
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes; a missing file, a folder or
    // a pipe does not.
    if (::stat(QFile::encodeName(fileName()).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Models that readAndExtractAllToDestination already made on the main thread are used again;
    // new ones are made only when neither exists.
    if (!m_treeModel && !m_diskModel && !makeModels(fileType(), false))
        return false;
    if (!m_diskModel || !m_treeModel)
        return false;
    std::unique_ptr<HCListing> listing = m_diskModel->attributesOfFilesInArchiveOfType(fileType());
    if (!listing)
        return false;
    buildTree(*listing);
    m_treeModel->calculateSizesForAllNodes();
    HCModelPreferences* prefs = m_treeModel->preferences();
    // Without preferences, invisible files are treated as not to be shown.
    m_treeModel->sortChildrenOfNode(m_treeModel->root(), prefs && prefs->showInvisibleFiles(), true);
    return true;
}

// Every listed path becomes a chain of nodes from the root; folders that the
// listing only implies get records of their own, numbered from -10000 in the
// order of their full names, so that a folder precedes what it holds.
void HCDocument::buildTree(HCListing& listing)
{
    // Takes the records out of the listing, which gives them up; each is owned by the local map
    // until it moves into its node.
    std::vector<std::unique_ptr<HCEntryRecord>> records = listing.takeRecords();
    std::map<QString, std::unique_ptr<HCEntryRecord>> listed;
    for (std::unique_ptr<HCEntryRecord>& record : records) {
        // Brings the spellings of a path to one form: "a//b/" and "/a/b" both become "/a/b". A
        // path of slashes alone has no components and is dropped, as the root already exists.
        const QStringList components = record->fullName().split(u'/', Qt::SkipEmptyParts);
        if (components.isEmpty())
            continue;
        const QString fullName = u'/' + components.join(u'/');
        record->setFullName(fullName);
        listed[fullName] = std::move(record);  // a later record wins
    }
    // Every ancestor of every listed path.
    QMap<QString, bool> all;
    for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
        const QString& path = it->first;
        all.insert(path, true);
        // For "/a/b/c.txt" this adds "/a/b" and then "/a"; the search stops at the leading slash,
        // position 0. Repeated ancestors fall together in the map.
        for (qsizetype slash = path.lastIndexOf(u'/'); slash > 0; slash = path.lastIndexOf(u'/', slash - 1))
            all.insert(path.left(slash), true);
    }
    // With key 3, the entry of index 7 gets the id 30000007, and the first implied folder, index
    // -10000, gets 29990000 through unsigned wrap-around. Key 0 means that no ids are given and
    // nodesByID stays unfilled, so extractNodeByID would find nothing.
    const quint32 key = m_docKey;
    qint64 synthesized = HCMFirstSynthesizedIndex;
    HCNodeMap& nodes = m_treeModel->nodes();
    // QMap iterates in sorted order and a path sorts before any longer path that begins with it,
    // so "/a" has its node before "/a/b" looks for it.
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const QString& fullName = it.key();
        std::unique_ptr<HCEntryRecord> record;
        auto found = listed.find(fullName);
        if (found != listed.end() && found->second) {
            record = std::move(found->second);
        } else {
            record = std::make_unique<HCEntryRecord>();
            record->setFullName(fullName);
            // Implied folders count upward from the first index: -10000, -9999 and so on.
            record->setIndex(synthesized++);
            record->setIndexOfResFork(-1);
            record->setInvisible(false);
            record->setLeaf(false);
            record->setFolderType();
        }
        // A format that counts its entries otherwise gave its ids already.
        if (key != 0 && !record->value(HCCommandIDKey).isValid())
            record->setValue(HCCommandIDKey, qint64(quint32(key * HCMCommandIDBlock + quint32(record->index()))));
        const qsizetype slash = fullName.lastIndexOf(u'/');
        // A slash at position 0 marks a top-level name, which hangs from the root. For others the
        // parent is looked up by full name, which relies on addChild having entered it in this
        // same map.
        VFNode* parent = slash <= 0 ? m_treeModel->root() : nodes.value(fullName.left(slash)).get();
        if (!parent)
            continue;
        // Read now, because the record moves into the node on the next line.
        const bool invisible = record->isInvisible();
        VFNodePtr node = VFNode::treeNodeWithContent(std::move(record));
        // The owning pointer is moved into the tree next; this one still reaches the record for
        // the id.
        VFNode* raw = node.get();
        m_treeModel->addChild(std::move(node), parent);
        // Only the direct parent counts the entry, not the folders above it. A parent that has no
        // record is passed over.
        if (invisible)
            if (HCEntryRecord* parentRecord = HCRecord(parent))
                parentRecord->setInvisibleCount(parentRecord->invisibleCount() + 1);
        if (key != 0)
            m_treeModel->nodesByID().insert(quint32(HCRecord(raw)->value(HCCommandIDKey).toLongLong()),
                                            nodes.value(fullName));
    }
}

bool HCDocument::writeToFile(const QString& path)
{
    setFileName(path);
    // The old pair goes before the new one is tried, so after a failure there is no disk model and
    // defaultButtonAction closes the document.
    m_treeModel.reset();
    m_diskModel.reset();
    if (!makeModels(fileType(), true))
        return false;
    m_diskModel->setKind(fileType());
    return true;
}

// ---- jobs

void HCDocument::startWorker(std::function<void()> job)
{
    // A finished thread stays joinable until the destructor joins it, so a document runs one
    // worker job in its life and a later request is ignored.
    if (m_worker.joinable())
        return;
    m_worker = std::thread([job = std::move(job)] { job(); });
}

void HCDocument::finishJob()
{
    // The disk model closes on a thread of its own (a disk image finishes
    // there); the document then closes on the main thread.
    if (m_closer.joinable())
        return;
    m_closer = std::thread([this] {
        if (m_diskModel)
            m_diskModel->close();
        HCPerformOnMainThread(this, [this] { close(); }, false);
    });
}

// Meant for the worker, as it blocks until the message is dismissed. It does not go through
// finishJob, so the disk model is not closed explicitly here.
void HCDocument::failWithMessage(const QString& message)
{
    if (!m_diskModel)
        makeModels(QString(), false);
    m_failed = true;
    // Set before the message is posted. If it came after, a quick click could clear the flag first
    // and the wait below would have nobody left to end it.
    if (m_diskModel)
        m_diskModel->setPaused(true);
    HCPerformOnMainThread(this, [this, message] { showFileIOError(message); }, false);
    waitWhilePaused();
    HCPerformOnMainThread(this, [this] { close(); }, false);
}

void HCDocument::waitWhilePaused()
{
    // Polls twice a second, so the worker goes on up to half a second after a button, cancelAction
    // or the destructor clears the flag. Without a disk model it returns at once.
    while (m_diskModel && m_diskModel->isPaused())
        QThread::msleep(500);
}

void HCDocument::moveToTrash(const QStringList& paths)
{
    for (const QString& path : paths)
        Workspace::recycleItem(path);
}

void HCDocument::readAndExtractAllToDestination(const QString& destination)
{
    // The models are made here, on the main thread, which their timers and
    // reports belong to; the worker only reads through them.
    if (!m_treeModel && !m_diskModel)
        makeModels(fileType(), false);
    updateStatusInfoWithName(lastComponent(fileName()));
    showContentView();
    startWorker([this, destination] { readAndExtractToDestination(destination); });
}

void HCDocument::readAndExtractToDestination(const QString& destination)
{
    if (!readFromFile(fileName())) {
        QString message = tr("Archive \"%1\" could not be opened.").arg(lastComponent(fileName()));
        // Why, as the format's model found it.
        const QString reason = m_diskModel ? m_diskModel->openFailureReason() : QString();
        // Turns a reason such as "header damaged" into a second line reading "Header damaged."
        if (!reason.isEmpty())
            message += u'\n' + reason.left(1).toUpper() + reason.mid(1) + u'.';
        failWithMessage(message);
        return;
    }
    // An archive without entries gives nothing: that is no extraction to delete it after.
    bool anythingToWrite = true;
    // With a view the top-level nodes are extracted through the tree model; without one the disk
    // model unpacks the whole archive directly. Only the first way can tell that there was nothing
    // to extract.
    if (m_hasUI) {
        VFNode* root = m_treeModel->root();
        const QList<VFNodePtr> nodes = root ? root->children() : QList<VFNodePtr>();
        anythingToWrite = !nodes.isEmpty();
        m_treeModel->extractNodesToDestination(nodes, destination);
    } else {
        m_diskModel->decompressTo(destination);
    }
    HCModelPreferences* prefs = preferences();
    // The archive goes to the trash only if the preference asks for it, nothing was cancelled or
    // reported as failed, and the root had children where that was checked.
    if (prefs && prefs->deleteAfterExtracting() && jobSucceeded() && anythingToWrite)
        moveToTrash({fileName()});
    // Lets the closing disk model see a job that is not being cancelled; m_wasCancelled still
    // keeps the user's choice.
    m_cancelling = false;
    finishJob();
}

// Lists on the calling thread, not on the worker. After a returned root the document stays open,
// so that extractNodeWithID can use the same tree.
VFNode* HCDocument::readAndReturnRoot()
{
    m_showContents = true;
    const bool read = readFromFile(fileName());
    m_showContents = false;
    // A good read hands out the listed tree only when the document has a UI.
    if (read && m_hasUI)
        return m_treeModel->root();
    if (m_openProtected && m_treeModel) {
        auto record = std::make_unique<HCEntryRecord>();
        record->setFullName(QStringLiteral("/._."));
        record->setLeaf(false);
        m_treeModel->setRoot(VFNode::treeNodeWithContent(std::move(record)));
        return m_treeModel->root();
    }
    // Starts the closing of the document, so a caller that gets nullptr must not go on using it.
    finishJob();
    return nullptr;
}

// Needs the tree and ids of an earlier readAndReturnRoot on this document, with a key other than
// 0. With no destination, "/data/a.zip" is extracted into "/data".
void HCDocument::extractNodeWithID(quint32 commandID, const QString& destination)
{
    showContentView();
    const QString folder = destination.isEmpty() ? QFileInfo(fileName()).path() : destination;
    startWorker([this, commandID, folder] { extractNodeByID(commandID, folder); });
}

void HCDocument::extractNodeByID(quint32 commandID, const QString& destination)
{
    // An unknown id gives an empty pointer; the job then closes without extracting anything.
    VFNodePtr node = m_treeModel ? m_treeModel->nodesByID().value(commandID) : VFNodePtr();
    if (node)
        m_treeModel->extractNodesToDestination({node}, destination);
    finishJob();
}

void HCDocument::addChildren(const QStringList& paths)
{
    updateStatusInfoWithName(lastComponent(fileName()));
    showContentView();
    // One of them would be left out, or merged into the other: nothing is
    // made, and nothing goes to the trash.
    const QStringList shared = sharedNames(paths, [this](const QString& path) { return diskNameOf(path); });
    // Stops before writeToFile has made any models, so no worker waits and the message's button
    // closes the document.
    if (!shared.isEmpty()) {
        showFileIOError(tr("Archive \"%1\" could not be created: more than one of the items is named %2.")
                            .arg(lastComponent(fileName()), shared.join(QStringLiteral(", "))));
        return;
    }
    if (!writeToFile(fileName())) {
        // A kind no model here can write: say so rather than end without a word.
        showFileIOError(tr("Archive \"%1\" could not be created.").arg(lastComponent(fileName())));
        return;
    }
    // The list is captured by value, as the worker may outlive the caller's copy.
    startWorker([this, paths] { insertChildren(paths); });
}

void HCDocument::insertChildren(const QStringList& paths)
{
    HCInsertParams params;
    params.children = paths;
    params.parent = m_treeModel->rootPtr();
    m_treeModel->insertChildrenWithParams(params);
    // Asked twice, before and after close: the first answer covers formats that write during the
    // insertion, the second those that write as they close. Both must be true.
    bool written = m_diskModel->lastEditCommitted();
    m_cancelling = false;
    // Some formats (disk images) write their result only as the disk model
    // closes: close it here, on this worker, and trash the sources only once
    // the result is known to be in place.
    m_diskModel->close();
    written = written && m_diskModel->lastEditCommitted();
    // Has to come before the trash check, since jobSucceeded reads m_failed; otherwise the sources
    // could go although no archive was written.
    if (!written)
        m_failed = true;
    HCModelPreferences* prefs = preferences();
    if (prefs && prefs->deleteAfterArchiving() && jobSucceeded())
        moveToTrash(paths);
    // Posts close directly instead of calling finishJob, which would close the disk model a second
    // time.
    HCPerformOnMainThread(this, [this] { close(); }, false);
}

// Makes the models itself rather than through writeToFile, so the document's file name stays as it
// was.
void HCDocument::compressFiles(const QStringList& paths)
{
    if (!makeModels(fileType(), true)) {
        // No format serves the type: nothing to do but end.
        m_failed = true;
        // Without a disk model the closer thread has nothing to close and just posts the
        // document's close.
        finishJob();
        return;
    }
    m_diskModel->setKind(fileType());
    updateStatusInfoWithName(QStringLiteral("..."));
    showContentView();
    startWorker([this, paths] { runCompressFiles(paths); });
}

void HCDocument::runCompressFiles(const QStringList& paths)
{
    // A first line until the format reports its own, file by file.
    QStringList names;
    // For two items this gives a line such as "Compressing: a.txt, b.txt".
    for (const QString& path : paths)
        names << lastComponent(path);
    HCTreeModel* tree = m_treeModel.get();
    const QString status = tr("Compressing: %1").arg(names.join(QStringLiteral(", ")));
    HCPerformOnMainThread(tree, [tree, status] { tree->setStatusInfo(status); }, false);
    // This job does not consult deleteAfterArchiving, so unlike insertChildren it moves no sources
    // to the trash itself.
    m_diskModel->compressFiles(paths, QString());
    m_cancelling = false;
    finishJob();
}

// ---- reports

void HCDocument::updateStatusInfoWithName(const QString& name)
{
    m_ui->statusInfoTextField->setText(tr("Preparing to extract file %1").arg(name));
    m_ui->statusInfoTextField->setToolTip(PlainText::toolTip(m_ui->statusInfoTextField->text()));
    m_ui->progressInfoTextField->clear();
    m_ui->cancelButton->show();
    // An empty range makes the bar a busy indicator until updateProgressInfoWithModel sets a real
    // one.
    m_ui->progressInfoProgressBar->setRange(0, 0);
}

// Takes either model, as both report here. An object of another type leaves the text empty and
// hides the cancel button.
void HCDocument::updateStatusInfoWithModel(QObject* model)
{
    QString text;
    bool processing = false;
    if (auto* tree = qobject_cast<HCTreeModel*>(model)) {
        text = tree->statusInfo();
        processing = tree->isProcessingDocument();
        // A report from the tree model clears the progress line; one from the disk model leaves it
        // standing.
        m_ui->progressInfoTextField->clear();
    } else if (auto* disk = qobject_cast<HCDiskModel*>(model)) {
        text = disk->statusInfo();
        processing = disk->isProcessingDocument();
    }
    // Long names lose their middle, not their end.
    const QFontMetrics metrics(m_ui->statusInfoTextField->font());
    // At the view's width of 400 this leaves 280 pixels for the text; the tool tip keeps the whole
    // of it.
    const int width = qMax(40, m_contentView->width() - 120);
    m_ui->statusInfoTextField->setText(metrics.elidedText(text, Qt::ElideMiddle, width));
    m_ui->statusInfoTextField->setToolTip(PlainText::toolTip(text));
    if (processing) {
        m_ui->cancelButton->show();
    } else {
        m_ui->cancelButton->hide();
        m_ui->progressInfoProgressBar->setRange(0, 0);
    }
}

void HCDocument::updateProgressInfoWithModel(HCDiskModel* model)
{
    // A maximum of 0 means that the bar still shows as busy. It is switched before the text is
    // looked at, so even a report without text ends the busy state.
    if (m_ui->progressInfoProgressBar->maximum() == 0)
        m_ui->progressInfoProgressBar->setRange(0, 100);
    const QString info = model ? model->progressInfo() : QString();
    // Null means nothing to show and leaves label and bar value alone, while an empty but non-null
    // text would clear the label. A null model gives null text too, so the model can be used
    // below.
    if (info.isNull())
        return;
    m_ui->progressInfoTextField->setText(info);
    // Keeps the value in the bar's range and cuts the fraction: 37.9 shows as 37, 104.2 as 100.
    m_ui->progressInfoProgressBar->setValue(int(qBound(0.0, model->progressDone(), 100.0)));
}

void HCDocument::showFileIOError(const QString& message)
{
    showMessage(tr("File I/O Error"), message);
}

void HCDocument::showFileIOErrorWithTitle(const QString& title, const QString& message)
{
    showMessage(title, message);
}

void HCDocument::showProcessWarningPanel(const QString& message)
{
    showMessage(tr("Cannot extract all selected files"), message);
}

void HCDocument::showMessage(const QString& title, const QString& message)
{
    // Set for warnings as well as errors, so after any message jobSucceeded is false and the
    // sources are kept.
    m_failed = true;
    // The texts are set before the tab is shown, because tabHeight measures them to size the page.
    m_ui->alertTitleTextField->setText(title);
    m_ui->alertMessageTextField->setText(message);
    showTabWithIndex(1);
    if (QWidget* panel = m_controller ? m_controller->window() : nullptr)
        panel->raise();
}

void HCDocument::showPasswordWindowWithInfo(const QString& fileName, bool afterWrongPassword)
{
    QString question = fileName.isEmpty()
                           ? tr("Password required to open archive and extract files form it.")
                           : tr("Password required to extract file \"%1\" from an archive.").arg(fileName);
    // Puts the notice before the same question, so that the file's name is still shown on a second
    // try.
    if (afterWrongPassword)
        question = tr("Incorrect password.") + u' ' + question;
    m_ui->passwordInfoTextField->setText(question);
    // Skipping and aborting are offered only while a job is processing; otherwise the confirm
    // button alone is shown.
    const bool processing = m_diskModel && m_diskModel->isProcessingDocument();
    m_ui->passSkipButton->setVisible(processing);
    m_ui->passAbortButton->setVisible(processing);
    m_ui->askPasswordTextField->clear();
    showTabWithIndex(2);
    m_ui->askPasswordTextField->setFocus();
    if (QWidget* panel = m_controller ? m_controller->window() : nullptr)
        panel->raise();
}

// ---- the job view in the panel

void HCDocument::showContentView()
{
    if (!m_controller)
        return;
    if (!m_controller->window())
        m_controller->openMainWindow();
    QWidget* container = m_controller->jobViewsContainer();
    // A view already stacked is left alone, so repeated calls do not grow the panel again.
    if (!container || m_contentView->parentWidget() == container)
        return;
    // Taken before this view joins, so it counts only the others. A first view has no separator
    // and adds 67 to the panel at the status height of 68; the next three add their full height.
    const QList<QWidget*> present = m_controller->jobViews();
    const int count = int(present.size());
    const int height = m_contentView->height();
    m_ui->separatorLine->setVisible(count != 0);
    m_contentView->setParent(container);
    m_contentView->show();
    m_controller->layOutJobViews();
    // The panel grows for the first four views; later ones are scrolled to.
    if (count < 4)
        m_controller->resizePanelBy(count == 0 ? height - 1 : height);
    if (QWidget* panel = m_controller->window()) {
        panel->show();
        panel->raise();
    }
}

void HCDocument::showTabWithIndex(int index)
{
    if (index < 0 || index > 2)
        return;
    m_ui->contentTabView->setCurrentIndex(index);
    const int height = tabHeight(index);
    // The change has to be taken before the new size is set. From the status page to a message of
    // normal height it is 110 - 68 = 42, and -42 on the way back.
    const int delta = height - m_contentView->height();
    m_contentView->setFixedSize(HCMJobViewWidth, height);
    // A view not yet stacked changes only its own size; showContentView accounts for its height
    // when it joins.
    if (!m_controller || m_contentView->parentWidget() != m_controller->jobViewsContainer())
        return;
    m_controller->layOutJobViews();
    if (delta != 0)
        m_controller->resizePanelBy(delta);
}

int HCDocument::tabHeight(int index) const
{
    // In the order of the pages in contentTabView: status, message, password.
    const int heights[] = {HCMStatusTabHeight, HCMMessageTabHeight, HCMPasswordTabHeight};
    QLayout* layout = m_ui->contentTabView->widget(index)->layout();
    if (index == 0 || !layout)
        return heights[index];
    // A longer message or question makes its tab taller: every line shows.
    const int separator = m_ui->separatorLine->isHidden() ? 0 : m_ui->separatorLine->sizeHint().height();
    // The fixed height is a minimum: if text and separator need 133, the message page becomes 133
    // instead of 110, but a need of 90 still gives 110.
    return std::max(heights[index], layout->totalHeightForWidth(HCMJobViewWidth) + separator);
}

void HCDocument::close()
{
    // Close can be asked for more than once, by a button and by a job's end; only the first call
    // has an effect. The flag is a plain bool because close runs on the main thread only.
    if (m_closed)
        return;
    m_closed = true;
    if (m_controller && m_contentView && m_contentView->parentWidget() == m_controller->jobViewsContainer()) {
        const QList<QWidget*> views = m_controller->jobViews();
        // Includes this view, unlike the count in showContentView, so 1 means that it is the last.
        const int count = int(views.size());
        const int height = m_contentView->height();
        if (count == 1 && m_controller->window())
            m_controller->window()->hide();
        m_contentView->hide();
        m_contentView->setParent(nullptr);
        m_controller->layOutJobViews();
        // Undoes what the panel gained. From five views on, stacking one did not grow it, but
        // showTabWithIndex did, so only the part above the status height is taken back: 42 for a
        // message page of 110.
        if (count < 5)
            m_controller->resizePanelBy(-height);
        else if (height > HCMStatusTabHeight)
            m_controller->resizePanelBy(-(height - HCMStatusTabHeight));
        if (count == 1)
            m_controller->closeMainWindow();
    }
    // What the job held (its workspace) goes now: its results reach their place.
    m_held.clear();
    // Listeners run while the document is still with the controller. Leaving it comes last, as the
    // document is deleted soon after and must not be used past that point.
    emit closed(this);
    if (m_controller)
        m_controller->removeDocument(this);
}

// ---- actions

void HCDocument::cancelAction()
{
    // Two flags: this one stays for jobSucceeded, while m_cancelling tells the running work to
    // stop and may be reset when it ends.
    m_wasCancelled = true;
    m_cancelling = true;
    // A worker waiting on a message or question is let go, to stop.
    if (m_diskModel && m_diskModel->isPaused()) {
        // The decision is stored before the pause ends, so a worker that wakes finds the abort and
        // not an older answer.
        m_diskModel->setPasswordDecision(HCMPasswordAbortTag);
        m_diskModel->setPaused(false);
    }
}

// Dismisses a message. With a disk model this only ends the pause, and a worker waiting in
// failWithMessage then posts the close itself.
void HCDocument::defaultButtonAction()
{
    if (m_diskModel)
        m_diskModel->setPaused(false);
    else
        close();  // no worker waits: the message ended the job
}

void HCDocument::confirmPasswordAction(int tag)
{
    // The password is in place before the pause ends, ready for the worker to read. The new map
    // replaces all former file parameters, whichever button was pressed.
    setFileParameters({{HCFilePasswordKey, HCPasswordData(m_ui->askPasswordTextField->text())}});
    m_ui->askPasswordTextField->clear();
    // Skipping one file does not count as cancelling the job; aborting does.
    if (tag == HCMPasswordAbortTag)
        m_wasCancelled = true;
    if (m_diskModel) {
        m_diskModel->setPasswordDecision(tag);
        m_diskModel->setPaused(false);
    }
    showTabWithIndex(0);
}

// ---- the job view's parts

QStackedWidget* HCDocument::contentTabView() const { return m_ui->contentTabView; }
// These widgets belong to the content view and are gone once it is deleted.
QLabel* HCDocument::statusInfoTextField() const { return m_ui->statusInfoTextField; }
QProgressBar* HCDocument::progressInfoProgressBar() const { return m_ui->progressInfoProgressBar; }
QLabel* HCDocument::progressInfoTextField() const { return m_ui->progressInfoTextField; }
QPushButton* HCDocument::cancelButton() const { return m_ui->cancelButton; }
QLabel* HCDocument::alertTitleTextField() const { return m_ui->alertTitleTextField; }
QLabel* HCDocument::alertMessageTextField() const { return m_ui->alertMessageTextField; }
QLabel* HCDocument::passwordInfoTextField() const { return m_ui->passwordInfoTextField; }
QLineEdit* HCDocument::askPasswordTextField() const { return m_ui->askPasswordTextField; }
QPushButton* HCDocument::passSkipButton() const { return m_ui->passSkipButton; }
QPushButton* HCDocument::passAbortButton() const { return m_ui->passAbortButton; }
QPushButton* HCDocument::passConfirmButton() const { return m_ui->passConfirmButton; }
QPushButton* HCDocument::alertDefaultButton() const { return m_ui->alertDefaultButton; }

}  // namespace hcm
