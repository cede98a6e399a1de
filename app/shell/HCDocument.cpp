#include "HCDocument.h"

#include "DocumentController.h"
#include "HCDiskModel.h"
#include "HCDocController.h"
#include "HCListing.h"
#include "HCMainWinController.h"
#include "HCModelNotifications.h"
#include "HCNodeNameTable.h"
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
#include <QStringView>

#include <algorithm>
#include <limits>
#include <unordered_map>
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

// Asked of every entry's name as the tree is built: one pass over the
// characters costs a fraction of a search for the string.
bool holdsDoubleSlash(QStringView name)
{
    const char16_t* const p = name.utf16();
    for (qsizetype at = 0; at + 1 < name.size(); ++at)
        if (p[at] == u'/' && p[at + 1] == u'/')
            return true;
    return false;
}

// The index a folder made up in the build carries until the folders are
// numbered: no entry of an archive has it.
constexpr qint64 kMadeUpIndex = std::numeric_limits<qint64>::min();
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
    if (const QString said = notes.join(QStringLiteral("\n\n")); !said.isEmpty()) {
        QTimer::singleShot(0, this, [disk = QPointer<HCDiskModel>(m_diskModel.get()), said] {
            if (disk)
                NotificationCenter::defaultCenter().post(HCDiskModelOpenWarningNotification, disk,
                                                         {{QStringLiteral("description"), said}});
        });
    }
    // The tree is whole: the pages its slabs did not reach go back.
    VFNodeAllocator::releaseUntouchedPages();
    if (!m_isCancelling)
        closeOpenWindow();
    if (controller)
        controller->setDocOpenedWithAEvent(false);
    return true;
}

// Every path prefix becomes a folder node; the listing's records become the
// contents of their nodes; folders the listing does not name are made up,
// numbered from -10,000,000 in the plain order of their full names. A record
// whose key is not a plain path ("/x", "a/", "a//b") makes its nodes but is
// not used: the node takes the record of the plain key, if there is one.
qint64 HCDocument::buildTree(HCListing& listing)
{
    std::vector<std::unique_ptr<HCEntryRecord>> records = listing.takeRecords();
    VFNode* root = m_treeModel->root();
    // Tables that go with the build: the folders by full name, and each
    // folder's children by name, which stay in the cache while the entries
    // of that folder come. The tree model makes its own map only when
    // something first looks a name up.
    HCNodeNameTable folders(1024);
    folders.insert(root, HCNodeNameTable::hashOf(HCRecord(root)->fullName()));
    // A folder's table is let go when the entries move on to another folder
    // (its room goes to the next folder's), and made again from its children
    // (then kept) should they come back: the tables hold little more than
    // one folder's names at a time, and no folder's table is made twice.
    struct FolderTable {
        HCChildNameTable table;
        bool dropped = false;
        bool kept = false;
    };
    std::unordered_map<const VFNode*, FolderTable> children;
    HCChildNameTable spare;

    std::vector<std::pair<VFNode*, const HCEntryRecord*>> madeUp;

    auto lastComponentHash = [](QStringView fullName) {
        return HCChildNameTable::hashOf(fullName.sliced(fullName.lastIndexOf(u'/') + 1));
    };
    auto tableOf = [&](const VFNode* folder) -> HCChildNameTable& {
        FolderTable& entry = children[folder];
        if (entry.dropped) {
            entry.dropped = false;
            entry.kept = true;
            for (int i = 0; i < folder->numberOfChildren(); ++i)
                entry.table.insert(lastComponentHash(HCRecord(folder->childAtIndex(i))->fullName()), quint32(i));
        }
        return entry.table;
    };
    auto leaveFolder = [&](const VFNode* folder) {
        const auto found = children.find(folder);
        if (found != children.end() && !found->second.kept) {
            spare = std::exchange(found->second.table, {});
            spare.clear();
            found->second.dropped = true;
        }
    };
    auto tableForEntries = [&](const VFNode* folder) -> HCChildNameTable& {
        HCChildNameTable& table = tableOf(folder);
        if (table.isEmpty())
            std::swap(table, spare);
        return table;
    };
    auto childOf = [&](VFNode* folder, HCChildNameTable& table, QStringView fullName, quint32 hash) {
        return table.find(folder, fullName, hash);
    };
    auto makeNode = [](std::unique_ptr<HCEntryRecord> record, VFNode* parent, HCChildNameTable& table, quint32 hash) {
        VFNodePtr node = VFNode::treeNodeWithContent(std::move(record));
        VFNode* raw = node.get();
        table.insert(hash, quint32(parent->numberOfChildren()));
        parent->addChild(std::move(node));
        return raw;
    };
    auto folderNamed = [&folders](QStringView name) { return folders.find(name, HCNodeNameTable::hashOf(name)); };
    auto enterFolder = [&folders](VFNode* node, QStringView name) { folders.insert(node, HCNodeNameTable::hashOf(name)); };
    // The folder node of a full name's first `length` characters, with every
    // missing ancestor made on the way down; a node that so far had no
    // children (a file, or a folder's own record) becomes one.
    auto folderFor = [&](const QString& fullName, qsizetype length) -> VFNode* {
        if (length <= 1)
            return root;
        if (VFNode* found = folderNamed(QStringView(fullName).left(length)))
            return found;
        std::vector<qsizetype> missing{length};
        VFNode* ancestor = root;
        for (qsizetype end = length;;) {
            const qsizetype slash = fullName.lastIndexOf(u'/', end - 1);
            if (slash <= 0)
                break;
            if (VFNode* found = folderNamed(QStringView(fullName).left(slash))) {
                ancestor = found;
                break;
            }
            missing.push_back(slash);
            end = slash;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            const QStringView name = QStringView(fullName).left(*it);
            const quint32 hash = lastComponentHash(name);
            HCChildNameTable& table = tableOf(ancestor);
            VFNode* node = childOf(ancestor, table, name, hash);
            if (!node) {
                auto placeholder = std::make_unique<HCEntryRecord>();
                placeholder->setFullName(name);
                placeholder->setIndex(kMadeUpIndex);
                const HCEntryRecord* marker = placeholder.get();
                node = makeNode(std::move(placeholder), ancestor, table, hash);
                madeUp.emplace_back(node, marker);
            }
            enterFolder(node, name);
            ancestor = node;
        }
        return ancestor;
    };

    // Entries of one folder mostly come one after another: the folder found
    // last is tried before the tables.
    QString lastFolderName;
    VFNode* lastFolder = nullptr;
    HCChildNameTable* lastTable = nullptr;
    QString fullName;  // one buffer for every record's name
    std::size_t placed = 0;
    for (std::unique_ptr<HCEntryRecord>& record : records) {
        if (++placed % kRecordsPerServe == 0 && !serveOpenWindow(placed, records.size()))
            return 0;
        record->copyFullNameTo(fullName);
        const bool plain = fullName.size() > 1 && !fullName.endsWith(u'/') && !holdsDoubleSlash(fullName);
        if (!plain) {
            const QStringList components = fullName.split(u'/', Qt::SkipEmptyParts);
            if (!components.isEmpty()) {
                const QString normal = u'/' + components.join(u'/');
                folderFor(normal, normal.size());
            }
            continue;
        }
        const qsizetype slash = fullName.lastIndexOf(u'/');
        const QStringView folderName = QStringView(fullName).left(qMax(slash, qsizetype(1)));
        if (!lastFolder || folderName != lastFolderName) {
            VFNode* folder = folderFor(fullName, slash);
            if (lastFolder && lastFolder != folder)
                leaveFolder(lastFolder);
            lastFolder = folder;
            lastFolderName = folderName.toString();
            lastTable = &tableForEntries(lastFolder);
        }
        // A name given again, or a folder made up before its own record came:
        // the node stays, the later record becomes its content. A record of
        // the other kind that it replaces is out of view, and named.
        const quint32 hash = HCChildNameTable::hashOf(QStringView(fullName).sliced(slash + 1));
        if (VFNode* existing = childOf(lastFolder, *lastTable, fullName, hash)) {
            const HCEntryRecord* earlier = HCRecord(existing);
            if (earlier->isLeaf() != record->isLeaf() && earlier->index() != kMadeUpIndex)
                listing.hide(earlier->fullName().mid(1));
            existing->setContent(std::move(record));
            continue;
        }
        makeNode(std::move(record), lastFolder, *lastTable, hash);
    }
    children = {};
    m_treeModel->dropNodeMap();

    // Before the made-up folders are numbered: their records still say they are.
    countInvisibleChildren(root, listing);

    std::vector<VFNode*> synthesised;
    for (auto [node, marker] : madeUp)
        if (node->content() == marker)
            synthesised.push_back(node);
    std::sort(synthesised.begin(), synthesised.end(), [](const VFNode* a, const VFNode* b) {
        return HCRecord(a)->fullName() < HCRecord(b)->fullName();
    });
    qint64 counter = -10000000;
    for (VFNode* node : synthesised) {
        HCEntryRecord* record = HCRecord(node);
        record->setIndex(counter++);
        record->setIndexOfResFork(-1);
        record->setInvisible(false);
        record->setLeaf(false);
        record->setFolderType();
    }

    return qint64(synthesised.size());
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
            if (hidden && record->index() != kMadeUpIndex)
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
    if (m_hasUI)
        addWindowController(new HCMainWinController);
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
