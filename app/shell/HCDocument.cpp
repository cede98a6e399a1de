#include "HCDocument.h"

#include "DocumentController.h"
#include "HCDiskModel.h"
#include "HCDocController.h"
#include "HCListing.h"
#include "HCListingTree.h"
#include "HCMainWinController.h"
#include "HCModelNotifications.h"
#include "HCOpenDocTabView.h"
#include "HCOpeningInputGate.h"
#include "HCPrefsModel.h"
#include "HCSingleFilePanel.h"
#include "HCSitDiskModel.h"
#include "HCTreeModel.h"
#include "NotificationCenter.h"
#include "VFNodeAllocator.h"
#include "ui_HCDocument.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QStringDecoder>
#include <QStringList>
#include <QStringEncoder>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace {
struct TypeInfo {
    QString name;
    QStringList extensions;
    QStringList mimeTypes;
    QStringList extensionPatterns = {};
};

const QList<TypeInfo>& typeTable()
{
    static const QList<TypeInfo> types{
        // The earlier volumes of a split archive ("NAME.z01"...) come to the
        // ZIP model, which names the last volume, the one that opens the set.
        {HCZipArchiveType, {"zip"}, {"application/zip", "application/x-zip-volume"}, {"z[0-9][0-9]", "z[0-9][0-9][0-9]"}},
        {HCJavaArchiveType, {"jar"}, {"application/x-java-archive"}},
        {HCWebApplicationArchiveType, {"war"}, {"application/x-java-web-archive"}},
        {HCEnterpriseArchiveType, {"ear"}, {"application/x-java-enterprise-archive"}},
        {HCComicBookZipArchiveType, {"cbz"}, {"application/vnd.comicbook+zip"}},
        {HCTarArchiveType, {"tar"}, {"application/x-tar"}},
        {HCGzipCompressedFileType, {"tgz", "gz", "gzip"}, {"application/x-compressed-tar", "application/gzip"}},
        {HCBzip2CompressedFileType,
         {"tbz2", "tbz", "bz2", "bz"},
         {"application/x-bzip-compressed-tar", "application/x-bzip", "application/x-bzip2"}},
        {HCUnixCompressedFileType, {"Z", "taz"}, {"application/x-compress", "application/x-tarz"}},
        {HCStuffItArchiveType, {"sit"}, {"application/x-stuffit", "application/x-macbinary"}},
        {HCRarArchiveType, {"rar"}, {"application/vnd.rar", "application/x-rar"}},
        {HCComicBookRarArchiveType, {"cbr"}, {"application/vnd.comicbook-rar"}},
        {HCDiskImageType, {"dmg"}, {"application/x-apple-diskimage"}},
        {HCDiskImageSegmentType, {"dmgpart"}, {"application/x-apple-diskimage-segment"}},
        {HCMasterImageType, {"cdr"}, {"application/x-apple-diskimage-master"}},
        {HCIsoDiskImageType, {"iso"}, {"application/x-cd-image"}},
    };
    return types;
}

// Columns by family: keys (name first) and the tags of the optional ones.
struct Columns {
    QStringList keys;
    QList<int> tags;
};

const Columns* columnsForType(const QString& type)
{
    static const Columns zip{{HCNameKey, HCModifDateKey, HCSizeKey, HCPackedKey, HCCommentKey},
                             {25000, 25004, 25005, 25006}};
    static const Columns tar{{HCNameKey, HCModifDateKey, HCSizeKey, HCAttributesKey}, {25000, 25004, 25007}};
    static const Columns sit{{HCNameKey, HCModifDateKey, HCCreatDateKey, HCSizeKey, HCPackedKey},
                             {25000, 25001, 25004, 25005}};
    static const Columns rar{
        {HCNameKey, HCModifDateKey, HCCreatDateKey, HCSizeKey, HCPackedKey, HCAttributesKey, HCCommentKey},
        {25000, 25001, 25004, 25005, 25007, 25006}};
    static const Columns dmg{{HCNameKey, HCModifDateKey, HCCreatDateKey, HCSizeKey, HCAttributesKey},
                             {25000, 25001, 25004, 25007}};
    static const QStringList zipTypes{HCZipArchiveType, HCJavaArchiveType, HCWebApplicationArchiveType,
                                      HCEnterpriseArchiveType, HCComicBookZipArchiveType};
    static const QStringList tarTypes{HCTarArchiveType, HCGzipCompressedFileType, HCBzip2CompressedFileType,
                                      HCUnixCompressedFileType};
    static const QStringList rarTypes{HCRarArchiveType, HCComicBookRarArchiveType};
    static const QStringList dmgTypes{HCDiskImageType, HCDiskImageSegmentType, HCMasterImageType,
                                      HCIsoDiskImageType};
    if (zipTypes.contains(type))
        return &zip;
    if (tarTypes.contains(type))
        return &tar;
    if (type == HCStuffItArchiveType)
        return &sit;
    if (rarTypes.contains(type))
        return &rar;
    if (dmgTypes.contains(type))
        return &dmg;
    return nullptr;
}

QString columnTitle(const QString& key)
{
    static const QHash<QString, const char*> titles{
        {HCNameKey, QT_TRANSLATE_NOOP("HCDocument", "Name")},
        {HCModifDateKey, QT_TRANSLATE_NOOP("HCDocument", "Modified")},
        {HCCreatDateKey, QT_TRANSLATE_NOOP("HCDocument", "Created")},
        {HCSizeKey, QT_TRANSLATE_NOOP("HCDocument", "Size")},
        {HCPackedKey, QT_TRANSLATE_NOOP("HCDocument", "Packed")},
        {HCAttributesKey, QT_TRANSLATE_NOOP("HCDocument", "Attributes")},
        {HCCommentKey, QT_TRANSLATE_NOOP("HCDocument", "Comment")},
    };
    return QCoreApplication::translate("HCDocument", titles.value(key, ""));
}

// The leading integer of a text, as the system's intValue reads it: 0 when
// there is none.
int leadingInteger(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    qsizetype start = i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    while (i < text.size() && text[i].isDigit())
        ++i;
    bool ok = false;
    const int value = text.mid(start, i - start).toInt(&ok);
    return ok ? value : 0;
}

// A later volume of a multi-volume RAR archive: name.partN.rar with N not 1.
bool isLaterRarVolume(const QString& path)
{
    const QString base = QFileInfo(path).completeBaseName();
    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot <= 0)
        return false;
    const QString extension = base.mid(dot + 1);
    return extension.startsWith(QLatin1String("part")) && leadingInteger(extension.mid(4)) != 1;
}

HCDocController* sharedController()
{
    return HCDocController::sharedController();
}

}  // namespace

HCDocument::HCDocument(QObject* parent)
    : Document(parent)
{
    // The single-file jobs of the tar models show the window's panel.
    static const bool panelRegistered = (HCSingleFilePanel::registerWithModels(), true);
    (void)panelRegistered;
    // Any tab view's redraw ends the current modal run of the open window.
    NotificationCenter::defaultCenter().addObserver(this, HCOpenDocTabViewRedrawnNotification, nullptr,
                                                    [this](const Notification&) { stopModal(); });
}

HCDocument::~HCDocument()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    closeOpenWindow();
}

void HCDocument::registerDocumentTypes(DocumentController& controller)
{
    for (const TypeInfo& type : typeTable())
        controller.registerDocumentType(
            {type.name, type.extensions, type.mimeTypes, [] { return new HCDocument; }, type.extensionPatterns});
    // The classic Mac formats are known by content too: a MacBinary file may
    // be called anything, ".bin" most often.
    controller.setContentRecognizer(HCStuffItArchiveType, &HCSitDiskModel::recognizesFile);
}

const QStringList& HCDocument::documentTypeNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const TypeInfo& type : typeTable())
            list << type.name;
        return list;
    }();
    return names;
}

QStringList HCDocument::attributeKeysForDocType(const QString& type)
{
    const Columns* columns = columnsForType(type);
    return columns ? columns->keys : QStringList();
}

QStringList HCDocument::attributeGUINamesForDocType(const QString& type)
{
    QStringList titles;
    for (const QString& key : attributeKeysForDocType(type))
        titles << columnTitle(key);
    return titles;
}

QList<int> HCDocument::attributeTagsForDocType(const QString& type)
{
    const Columns* columns = columnsForType(type);
    return columns ? columns->tags : QList<int>();
}

void HCDocument::setFileType(const QString& type)
{
    Document::setFileType(type);
    NotificationCenter::defaultCenter().post(HCDocumentDocTypeChangedNotification, this);
}

void HCDocument::setModels(std::unique_ptr<HCTreeModel> treeModel, std::unique_ptr<HCDiskModel> diskModel)
{
    m_treeModel = std::move(treeModel);
    m_diskModel = std::move(diskModel);
}

bool HCDocument::readFromFile(const QString& path, const QString& type)
{
    if (!m_treeModel && !m_diskModel && !makeModels(type, false))
        return false;
    if (!m_treeModel || !m_diskModel)
        return false;
    if (type == HCRarArchiveType && isLaterRarVolume(path))
        m_diskModel->setWarningOnOpen(true);
    if (!m_isCancelling)
        showOpenWindow(path);

    std::unique_ptr<HCListing> listing = m_diskModel->attributesOfFilesInArchiveOfType(type);
    HCDocController* controller = sharedController();
    m_treeBarStart = -1;
    // The user cancelled the opening: nothing to report, nothing to show.
    const auto abandonOpening = [&] {
        closeOpenWindow();
        if (controller)
            controller->setDocOpenedWithAEvent(false);
        return false;
    };
    if (m_openDeclined)
        return abandonOpening();
    if (!listing) {
        if (!m_isCancelling)
            closeOpenWindow();
        presentOpenFailure(path);
        if (controller)
            controller->setDocOpenedWithAEvent(false);
        return false;
    }
    if (!m_hasUI) {
        closeOpenWindow();
        m_diskModel->decompressFile();
        return true;
    }

    // A large tree takes a while: until it stands, the opening window is
    // served and its Cancel heard, between the finishing steps too.
    const qint64 implied = buildTree(*listing);
    if (m_openDeclined || !serveOpenWindow(1, 1))
        return abandonOpening();
    m_diskModel->addImpliedFolders(implied);
    m_treeModel->calculateSizesForAllNodes();
    if (!serveOpenWindow(1, 1))
        return abandonOpening();
    HCModelPreferences* prefs = m_treeModel->preferences();
    const bool showInvisible = prefs ? prefs->showInvisibleFiles() : m_treeModel->isShowInvisibleFiles();
    m_treeModel->sortChildrenOfNode(m_treeModel->root(), showInvisible, true);
    if (!serveOpenWindow(1, 1))
        return abandonOpening();
    // Entries the listing refused, or that another at their path keeps out of view, are
    // named once the window is up, as the models' own warnings after opening are.
    QStringList notes{listing->refusedDescription(), listing->hiddenDescription()};
    notes.removeAll(QString());
    m_openingNote = notes.join(QStringLiteral("\n\n"));
    // The tree is whole: the pages its slabs did not reach go back.
    VFNodeAllocator::releaseUntouchedPages();
    if (controller)
        controller->setDocOpenedWithAEvent(false);
    // The opening window stays, and its Cancel is heard, while the archive
    // window is made; should none be made, it goes as soon as the events
    // are served again.
    m_windowPending = m_openWindow && !m_isCancelling;
    if (m_windowPending)
        QTimer::singleShot(0, this, [this] {
            if (m_windowPending && !m_makingWindow)
                finishOpening();
        });
    else
        finishOpening();
    return true;
}

void HCDocument::finishOpening()
{
    m_windowPending = false;
    if (!m_isCancelling)
        closeOpenWindow();
    if (const QString said = std::exchange(m_openingNote, QString()); !said.isEmpty()) {
        QTimer::singleShot(0, this, [disk = QPointer<HCDiskModel>(m_diskModel.get()), said] {
            if (disk)
                NotificationCenter::defaultCenter().post(HCDiskModelOpenWarningNotification, disk,
                                                         {{QStringLiteral("description"), said}});
        });
    }
}

bool HCDocument::serveOpening()
{
    return !m_windowPending || serveOpenWindow(1, 1);
}

// The tree is built as the opening window is served, so a Cancel there is
// heard while a large listing is placed.
qint64 HCDocument::buildTree(HCListing& listing)
{
    std::vector<std::unique_ptr<HCEntryRecord>> records = listing.takeRecords();
    VFNode* root = m_treeModel->root();
    HCListingTree tree(root);
    std::size_t placed = 0;
    for (std::unique_ptr<HCEntryRecord>& record : records) {
        if (++placed % kRecordsPerServe == 0 && !serveOpenWindow(placed, records.size()))
            return 0;
        tree.place(std::move(record), listing);
    }
    tree.dropTables();
    m_treeModel->dropNodeMap();
    // Before the made-up folders are numbered: their records still say they are.
    countInvisibleChildren(root, listing);
    return tree.numberMadeUpFolders();
}

// Each folder counts its invisible children; a folder without any keeps
// whatever count its record came with. What hangs below a file (the file
// took the place of a folder, or came before entries within a folder of its
// name) is out of view: each entry the archive lists there is named.
void HCDocument::countInvisibleChildren(VFNode* top, HCListing& listing)
{
    struct Pending {
        VFNode* folder;
        bool belowFile;
    };
    std::vector<Pending> pending{{top, false}};
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        VFNode* folder = next.folder;
        const bool hidden = next.belowFile || (folder != top && HCRecord(folder)->isLeaf());
        qint64 invisible = 0;
        for (int i = 0; i < folder->numberOfChildren(); ++i) {
            VFNode* child = folder->childAtIndex(i);
            const HCEntryRecord* record = HCRecord(child);
            invisible += record->isInvisible() ? 1 : 0;
            if (hidden && record->index() != HCListingTree::kMadeUpIndex)
                listing.hide(record->fullName().mid(1));
            if (child->numberOfChildren() > 0)
                pending.push_back({child, hidden});
        }
        if (invisible > 0)
            HCRecord(folder)->setInvisibleCount(invisible);
    }
}

void HCDocument::makeWindowControllers()
{
    if (!m_hasUI)
        return;
    auto* controller = new HCMainWinController;
    addWindowController(controller);
    if (!m_windowPending)
        return;
    // The window is made while the opening window still shows: it is served
    // between the steps, and a Cancel clicked there drops the new window
    // before it is ever shown and closes the document.
    m_makingWindow = true;
    controller->window();
    m_makingWindow = false;
    const bool cancelled = !serveOpening();
    finishOpening();
    if (cancelled) {
        removeWindowController(controller);
        delete controller;
        close();
    }
}

bool HCDocument::areFilesAppendable() const
{
    return m_diskModel && m_diskModel->areFilesAppendable();
}

bool HCDocument::areFilesRenamable() const
{
    return m_diskModel && m_diskModel->areFilesRenamable();
}

bool HCDocument::areFilesDeletable() const
{
    return m_diskModel && m_diskModel->areFilesDeletable();
}

void HCDocument::presentOpenFailure(const QString& path)
{
    // The platform's document machinery says nothing about a failed read.
    QString message = tr("Cannot open file \"%1\".").arg(path);
    // Why, as the format's model found it: a person can act on that.
    const QString reason = m_diskModel ? m_diskModel->openFailureReason() : QString();
    if (!reason.isEmpty())
        message += u'\n' + reason.left(1).toUpper() + reason.mid(1) + u'.';
    if (DocumentController* controller = DocumentController::sharedDocumentController())
        controller->presentError(message);
    else
        qWarning("%s", qPrintable(message));
}
