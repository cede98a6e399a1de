// The bridge functions that reach the plug-in's object side: the shared
// controller, its preferences, the job documents and the icon cache.

#include "HalcyonCMBridge.h"

#include "ArchiveExtensions.h"
#include "HCDocument.h"
#include "HCDiskModel.h"
#include "HCMBrowseIDLookup.h"
#include "HCMCocoaController.h"
#include "HCMDocument.h"
#include "HCMNativeNameJobs.h"
#include "NativeNameWorkspace.h"
#include "HCMVolumeSize.h"
#include "HCPrefsModel.h"
#include "HCTreeModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QSlider>

#include <optional>

namespace {

HCMCocoaController* controller()
{
    return HCMCocoaController::sharedController();
}

// Null without a controller, so callers that need both can test this alone.
HCPrefsModel* preferences()
{
    return controller() ? controller()->preferences() : nullptr;
}

// Compared with the preferences' ask settings; any other value there means the stored settings are
// used without showing a window.
constexpr int askTag = 30001;
constexpr int oneArchiveForAllTag = 30002;

// The password of two fields, or empty when they differ.
QString confirmedPassword(const QLineEdit* field, const QLineEdit* confirm)
{
    return field->text() == confirm->text() ? field->text() : QString();
}

// The archive parameters from the New Archive Settings dialog or the
// preferences; nothing when the dialog's volume size is negative.
std::optional<QVariantMap> archiveParameters(const QString& type)
{
    // Both pointers are used untested, so callers must have checked that the controller exists.
    HCMCocoaController* c = controller();
    HCPrefsModel* prefs = c->preferences();
    if (prefs->newArchiveAskForDocumentType(type) != askTag)
        return QVariantMap{{HCVolumeSizeKey, qulonglong(prefs->volumeSizeForDocumentType(type))},
                           {HCArchiveCommentKey, prefs->archiveCommentForDocumentType(type)},
                           {HCArchiveFormatKey, prefs->archiveFormatForDocumentType(type)},
                           {HCArchiveUsesPasswordKey, prefs->usesPasswordForDocumentType(type)},
                           {HCArchivePasswordKey, prefs->passwordForDocumentType(type)},
                           {HCArchiveFileSystemsKey, prefs->fileSystemsForDocumentType(type)}};
    // The fields below are read as soon as this call returns; nothing here waits for the user in
    // between.
    c->showArchiveParamWindowForType(type);
    // Types other than ZIP and disk image keep this 0, so only those two can end up without a
    // value and stop the job.
    std::optional<std::uint64_t> volumeSize = 0;
    // toInt() gives 0 for text that is not a number, which goes on as size 0, while "-5" is
    // refused by bytes().
    if (type == QStringLiteral("ZIP Archive"))
        volumeSize = HCMVolumeSize::bytes(c->zipVolumeSizeTextField()->text().toInt(),
                                          HCMCocoaController::selectedTag(c->zipVolumeSizeButton()));
    else if (type == QStringLiteral("Disk Image"))
        volumeSize = HCMVolumeSize::bytes(c->dmgVolumeSizeTextField()->text().toInt(),
                                          HCMCocoaController::selectedTag(c->dmgVolumeSizeButton()));
    if (!volumeSize)
        return std::nullopt;
    QStringList fileSystems;
    if (c->isoISOCheckbox()->isChecked())
        fileSystems.append(QStringLiteral("ISO9660"));
    if (c->isoUDFCheckbox()->isChecked())
        fileSystems.append(QStringLiteral("UDF"));
    if (c->isoHFSCheckbox()->isChecked())
        fileSystems.append(QStringLiteral("HFS+"));
    // The keys are the same six as in the preferences branch, so the document need not know where
    // the values came from. They are filled for each type, even from fields that belong to another
    // one: the comment is read from the ZIP field for a disk image too.
    return QVariantMap{{HCVolumeSizeKey, qulonglong(*volumeSize)},
                       {HCArchiveCommentKey, c->zipArchiveCommentTextField()->text()},
                       {HCArchiveFormatKey, HCMCocoaController::selectedTag(c->dmgFormatButton())},
                       {HCArchiveUsesPasswordKey, c->dmgPasswordCheckbox()->isChecked()},
                       {HCArchivePasswordKey, HCPasswordData(confirmedPassword(c->dmgPasswordTextField(),
                                                                               c->dmgPassConfirmTextField()))},
                       {HCArchiveFileSystemsKey, fileSystems}};
}

// The per-file counterpart of archiveParameters(), with the same need for an existing controller.
// It has no value to refuse, so it returns a plain map.
QVariantMap fileParameters(const QString& type)
{
    HCMCocoaController* c = controller();
    HCPrefsModel* prefs = c->preferences();
    if (prefs->archivingAskForDocumentType(type) != askTag)
        return {{HCCompressionLevelKey, prefs->compressionLevelForDocumentType(type)},
                {HCFileUsesPasswordKey, prefs->usesPasswordForDocumentType(type)},
                {HCFilePasswordKey, prefs->passwordForDocumentType(type)},
                {HCEncryptionMethodKey, prefs->encryptMethodForDocumentType(type)},
                {HCFileCommentKey, prefs->commentForDocumentType(type)},
                {HCPreserveMacKey, prefs->preserveMacContentsForDocumentType(type)}};
    c->showFileParamWindowForType(type);
    return {{HCCompressionLevelKey, c->compressionLevelSlider()->value()},
            {HCFileUsesPasswordKey, c->passwordCheckbox()->isChecked()},
            {HCFilePasswordKey, HCPasswordData(confirmedPassword(c->passwordTextField(), c->passConfirmTextField()))},
            {HCEncryptionMethodKey, HCMCocoaController::selectedTag(c->encryptMethodButton())},
            {HCFileCommentKey, c->commentTextField()->text()},
            {HCPreserveMacKey, c->preserveMacCheckbox()->isChecked()}};
}

// The document is registered with the controller before it gets its type and path. Callers must
// have checked the controller, and nothing here deletes the document: it lives on past the bridge
// call that made it.
hcm::HCDocument* newDocument(const QString& type, const QString& path)
{
    auto* document = new hcm::HCDocument;
    controller()->addDocument(document);
    document->setFileType(type);
    document->setFileName(path);
    return document;
}

// "/d/photo.jpg" with "zip" gives "/d/photo.zip", and "/d/a.tar.gz" gives "/d/a.tar.zip", as
// suffix() is only what follows the last dot. The extra 1 taken off is that dot. A folder keeps
// its whole name, so "/d/my.app" becomes "/d/my.app.zip"; isDir() follows symbolic links, so this
// holds for a folder's second name as well.
QString withExtensionReplaced(const QString& path, const QString& extension)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString name = info.fileName();
    const QString base = suffix.isEmpty() || info.isDir() ? name : name.left(name.size() - suffix.size() - 1);
    return info.absoluteDir().filePath(base + QLatin1Char('.') + extension);
}

// Gives the job's documents what they hold until they close.
void holdWorkspaces(hcm::HCDocument* document, const HCMNativeNameJob& job)
{
    // Each document gets all workspaces of the job, not just those of its own items, so none
    // depends on another document staying open.
    for (const auto& workspace : job.workspaces)
        document->holdUntilClosed(workspace);
}

// A job that cannot start shows why in the progress panel, as a job would.
void showRefusal(const QString& type, const QString& message)
{
    // The path is empty because there is no archive: the document exists only to carry the
    // message.
    hcm::HCDocument* document = newDocument(type, QString());
    document->showContentView();
    document->showFileIOError(message);
}

// Items whose names are not UTF-8 and that no workspace can hold are named;
// true when there were none.
bool noneRefused(const QString& type, const HCMNativeNameJob& job)
{
    // One refused item stops the whole job, so callers ask this before they create any document of
    // their own.
    if (job.refused.isEmpty())
        return true;
    showRefusal(type, QObject::tr("These items cannot be archived here: their names are not UTF-8, and they lie "
                                  "on a disk that cannot give them a second name: %1")
                          .arg(job.refused.join(QStringLiteral(", "))));
    return false;
}

// Closes a browse document that no choice keeps.
void closeBrowseDocument(hcm::HCDocument* document)
{
    // The disk model is reached through the document, so it has to be closed before the document
    // is. A document without one is simply closed.
    if (document->diskModel())
        document->diskModel()->close();
    document->close();
}

}  // namespace

extern "C" {

// Comes before the other bridge functions: they test for a controller and without one do nothing
// or return 0, false, null or an empty value.
int InitializeCocoa()
{
    // Becomes the shared controller and lives as long as the host.
    new HCMCocoaController;
    return 0;
}

int CheckForUpdates()
{
    if (controller())
        controller()->checkForUpdates();
    return 0;
}

int ShowPreferences()
{
    if (controller())
        controller()->showPreferencesWindow();
    return 0;
}

void SaveDiskIcons()
{
    if (controller())
        controller()->saveIcons();
}

bool IsMenuIconsShown()
{
    return preferences() && preferences()->menuIconsShown();
}

bool IsInvisibleShown()
{
    return preferences() && preferences()->showInvisibleFiles();
}

bool IsBrowseMenuShown()
{
    return preferences() && preferences()->browseMenuShown();
}

bool IsAppInstalled()
{
    return controller() && controller()->isAppInstalled();
}

QStringList GetRecentLocations()
{
    return preferences() ? preferences()->recentLocations() : QStringList();
}

QStringList GetFavoriteLocations()
{
    return preferences() ? preferences()->favoriteLocations() : QStringList();
}

// Settles everything the user can refuse before the first document is made, so an early return
// leaves no half-started job. The result is 0 in each case, whether archives were started or not.
int AddDocumentAndArchive(const QString& type, const QStringList& selected)
{
    const QString extension = HCMArchiveExtensions::extensionForDocumentType(type);
    if (!controller() || selected.isEmpty() || extension.isEmpty())
        return 0;
    // Relies on the controller test above, as does fileParameters() below.
    const std::optional<QVariantMap> archive = archiveParameters(type);
    if (!archive)
        return 0;
    const QVariantMap files = fileParameters(type);
    const HCMNativeNameJob job = HCMNativeNameJobs::itemsInWorkspaces(selected, false);
    if (!noneRefused(type, job))
        return 0;
    const QStringList& paths = job.paths;
    // There is a first path: the selection is not empty, and with nothing refused each selected
    // item has its entry in job.paths.
    const QString& first = paths.first();
    HCPrefsModel* prefs = preferences();

    QList<QPair<QString, QStringList>> archives;  // archive path, its items
    // A single item keeps its own extension, so "/d/a.txt" becomes "/d/a.txt.zip"; in the branch
    // with one archive for each item it would become "/d/a.zip".
    if (paths.size() == 1) {
        archives.append({first + QLatin1Char('.') + extension, paths});
    } else if (prefs->archiveMoreItemsType() == oneArchiveForAllTag) {
        const QString folder = QFileInfo(first).absolutePath();
        QString name = folder + QStringLiteral("/Archive.") + extension;
        if (prefs->askForArchiveName()) {
            name = QFileDialog::getSaveFileName(nullptr, QString(), folder + QLatin1Char('/'),
                                                QStringLiteral("*.") + extension);
            // An empty name means the dialog was cancelled. No document holds the workspaces yet,
            // so they are let go together with `job`.
            if (name.isEmpty())
                return 0;
        }
        archives.append({name, paths});
    } else {
        for (const QString& path : paths)
            archives.append({withExtensionReplaced(path, extension), {path}});
    }
    for (const auto& [name, items] : archives) {
        hcm::HCDocument* document = newDocument(type, name);
        holdWorkspaces(document, job);
        // The map covers the whole job, keyed by second name, so each document can find its own
        // items in it.
        document->setDiskNames(job.diskNames);
        document->setArchiveParameters(*archive);
        document->setFileParameters(files);
        // Comes last, once the workspaces, disk names and both sets of parameters are in place for
        // the items.
        document->addChildren(items);
    }
    return 0;
}

// Makes one document for all the paths, unlike archiving, which may make one for each item.
int AddDocumentAndCompress(const QString& type, const QStringList& paths)
{
    if (!controller())
        return 0;
    // Compressing reads the items: a second name that is a link will do.
    const HCMNativeNameJob job = HCMNativeNameJobs::itemsInWorkspaces(paths, true);
    if (!noneRefused(type, job))
        return 0;
    // Not made with newDocument(), since there is no single archive path to set: compressFiles()
    // is given the items instead.
    auto* document = new hcm::HCDocument;
    controller()->addDocument(document);
    holdWorkspaces(document, job);
    document->setFileType(type);
    document->compressFiles(job.paths);
    return 0;
}

// The command id picks the destination: -1 is the first archive's folder, 28009 asks the user,
// 28010 to 28019 are recent locations 0 to 9, and 28020 to 28039 are favorites 0 to 19. Another id
// does nothing.
int AddDocumentsAndExtract(const QStringList& archives, std::int32_t commandID)
{
    HCPrefsModel* prefs = preferences();
    if (!prefs || archives.isEmpty())
        return 0;
    QString destination;
    if (commandID == 28009) {
        // At the first archive's folder, not wherever the host was started.
        destination = QFileDialog::getExistingDirectory(
            nullptr, QObject::tr("Choose folder to extract/decompress file(s) to:"),
            HCMNativeNameJobs::panelFolderOf(archives.first()), QFileDialog::ShowDirsOnly);
        if (destination.isEmpty())
            return 0;
        // Recorded only after a real choice; a cancelled dialog has already returned.
        prefs->addRecentLocation(destination);
    } else if (commandID >= 28010 && commandID <= 28019) {
        // 28013 gives index 3. An index past the end of the list gives an empty string, which the
        // folder test below turns away.
        destination = prefs->recentLocations().value(commandID - 28010);
    } else if (commandID >= 28020 && commandID <= 28039) {
        destination = prefs->favoriteLocations().value(commandID - 28020);
    } else if (commandID != -1) {
        return 0;
    }
    // With -1 the destination is still empty on purpose, so it skips this test. A stored location
    // that is no longer a folder is reported and dropped from its own list, by the same index it
    // was read with.
    if (commandID != -1 && !QFileInfo(destination).isDir()) {
        controller()->showLocationNotice();
        if (commandID >= 28010 && commandID <= 28019)
            prefs->removeRecentAtIndex(commandID - 28010);
        else if (commandID >= 28020 && commandID <= 28039)
            prefs->removeFavoriteAtIndex(commandID - 28020);
        return 0;
    }
    // Every archive goes to the folder of the first unless a folder was chosen.
    std::shared_ptr<cm::NativeNameWorkspace> workspace;
    // Only -1 arrives here with an empty destination. Both choices are native bytes, as
    // destinationFor() expects, which is why a chosen folder goes through encodeName().
    destination = HCMNativeNameJobs::destinationFor(
        destination.isEmpty() ? HCMNativeNameJobs::nativeFolderOf(archives.first()) : QFile::encodeName(destination),
        archives, &workspace);
    for (const QString& archive : archives) {
        const QString type = HCMArchiveExtensions::documentTypeForExtension(QFileInfo(archive).suffix());
        // A file of unknown type is passed over and the other archives still go ahead.
        if (type.isEmpty())
            continue;
        hcm::HCDocument* document = newDocument(type, archive);
        // All documents share the one workspace made for the destination, so each of them has to
        // hold it while it writes there.
        if (workspace)
            document->holdUntilClosed(workspace);
        document->readAndExtractAllToDestination(destination);
    }
    return 0;
}

// Opens an archive for browsing and keeps it in the keyed documents until
// ExtractNodeWithCommandID() or DeleteKeyedDocuments() clears them. Returns null for an unknown
// type or an archive that cannot be read.
VFNode* AddAndOpenDocument(const QString& path)
{
    const QString type = HCMArchiveExtensions::documentTypeForExtension(QFileInfo(path).suffix());
    if (!controller() || type.isEmpty())
        return nullptr;
    hcm::HCDocument* document = newDocument(type, path);
    auto& keyed = controller()->keyedDocuments();
    // Takes the lowest free key: with 1 and 3 in use, the new document gets 2. Low keys matter
    // because the entry ids are built from them and wrap for large ones.
    quint32 key = 1;
    while (keyed.contains(key))
        ++key;
    // Has to precede reading, as the listing makes its ids from the key.
    document->setDocKey(key);
    keyed.insert(key, document);
    VFNode* root = document->readAndReturnRoot();
    // A document that could not be read has closed itself.
    if (!root)
        keyed.remove(key);
    return root;
}

cm::MenuIcon GetIconForType(const QString& type)
{
    if (!controller())
        return {};
    return {QString(), controller()->iconForType(type)};
}

cm::MenuIcon GetIconForFile(const QString& path)
{
    if (!controller())
        return {};
    static const QMimeDatabase mimes;
    // Gives both a MIME icon name and the controller's icon; GetIconForType() has no file to look
    // at and leaves the name empty.
    return {mimes.mimeTypeForFile(path).iconName(), controller()->iconForFile(path)};
}

// Ends the browsing: the document that holds the chosen id extracts the entry, and the other keyed
// ones are closed.
int ExtractNodeWithCommandID(std::uint32_t commandID)
{
    if (!controller())
        return 0;
    auto& keyed = controller()->keyedDocuments();
    const std::vector<quint32> keys(keyed.keyBegin(), keyed.keyEnd());
    const std::function<bool(const quint32&, std::uint32_t)> holds = [&](const quint32& key, std::uint32_t id) {
        hcm::HCDocument* document = keyed.value(key);
        // A document without a tree model counts as not holding the id.
        return document && document->treeModel() && document->treeModel()->nodesByID().contains(id);
    };
    const std::optional<quint32> holder = HCMBrowseIDLookup::holderOf<quint32>(commandID, keys, holds);
    // Stays null when no document, or more than one, holds the id; then all of them are closed and
    // nothing is extracted.
    hcm::HCDocument* chosen = holder ? keyed.value(*holder) : nullptr;
    // The loop runs over a copy and the shared map is emptied first, so no closed document can be
    // found by its key and a change to the map during closing does not disturb the loop.
    const QMap<quint32, hcm::HCDocument*> browsed = keyed;
    keyed.clear();
    for (hcm::HCDocument* document : browsed)
        if (document != chosen)
            closeBrowseDocument(document);
    if (chosen) {
        // Into the archive's folder, through a workspace where its name is not UTF-8.
        std::shared_ptr<cm::NativeNameWorkspace> workspace;
        const QString destination = HCMNativeNameJobs::destinationFor(
            HCMNativeNameJobs::nativeFolderOf(chosen->fileName()), {chosen->fileName()}, &workspace);
        // Held before extraction starts, because `workspace` itself goes out of scope at the end
        // of this block.
        if (workspace)
            chosen->holdUntilClosed(workspace);
        chosen->extractNodeWithID(commandID, destination);
    }
    return 0;
}

// Ends browsing without a choice, closing the documents in the same order of steps as above: copy
// the map, empty it, then close.
void DeleteKeyedDocuments()
{
    if (!controller())
        return;
    const QMap<quint32, hcm::HCDocument*> browsed = controller()->keyedDocuments();
    controller()->keyedDocuments().clear();
    for (hcm::HCDocument* document : browsed)
        closeBrowseDocument(document);
}

}  // extern "C"
