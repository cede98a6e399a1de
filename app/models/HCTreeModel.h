#pragma once
// The in-memory side of one open archive: its entries as a tree of nodes
// whose contents are entry records, the map from every full name to its node,
// the working lists of one request, the status line, the show-invisible
// switch and the user's overwrite answers. Each document owns one tree model
// of its format's subclass.
//
// Requests (extract, add, delete, rename, search) run on worker threads that
// the archive window starts; they refuse to start while another one runs
// (isProcessingDocument). Everything the window sees is posted on the main
// thread (HCModelNotifications.h). A subclass's constructor calls its own
// initializeRootAndNodes(); the format hooks are the virtual members below.

#include "HCEntryRecord.h"
#include "HCExtractedNodes.h"
#include "HCModelDocument.h"
#include "HCModelNotifications.h"
#include "HCPauseFlag.h"
#include "VFDestination.h"
#include "VFStaging.h"
#include "VFNode.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <variant>

class HCDiskModel;
class HCModelDocument;
class HCModelPreferences;

// Notifications carry nodes in their user info ("node").
Q_DECLARE_METATYPE(VFNodePtr)

// Full name -> node, the root under "/".
using HCNodeMap = QHash<QString, VFNodePtr>;

// Rename: what the format hook hands to the disk model.
using HCRenamedFiles = std::map<HCWorkKey, QVariant>;

// One node of an add request, not yet in the tree; formats add keys of
// their own under `extra`.
struct HCNewNode {
    VFNodePtr node;
    QString parentFullName;
    QVariantMap extra;
};
// Each member may move by its bytes: a request's list of thousands grows
// in place instead of element by element.
Q_DECLARE_TYPEINFO(HCNewNode, Q_RELOCATABLE_TYPE);

// One node whose full name a rename changes.
struct HCRenamedNode {
    VFNodePtr node;
    QString oldFullName;
    QString newFullName;
};

// The add request's arguments: disk paths, the folder that receives them,
// and whether only folders are taken, at every level.
struct HCInsertParams {
    QStringList children;
    VFNodePtr parent;
    bool foldersOnly = false;
};

class HCTreeModel : public QObject {
    Q_OBJECT
public:
    explicit HCTreeModel(HCModelDocument* document);
    ~HCTreeModel() override;

    HCModelDocument* document() const { return m_document; }
    // The application's preferences; nullptr outside the application.
    HCModelPreferences* preferences() const;

    VFNode* root() const { return m_root.get(); }
    VFNodePtr rootPtr() const { return m_root; }
    void setRoot(VFNodePtr root) { m_root = std::move(root); }
    // The full-name map is made from the tree when something first needs it
    // (a tree of a million entries opens without hashing its names); from
    // then on addChild, removeChild and renames keep it.
    HCNodeMap& nodes();
    const HCNodeMap& nodes() const;
    void setNodes(HCNodeMap nodes);
    VFNode* nodeForFullName(const QString& fullName) const;
    // The tree was built without the map: it is made again on first use.
    void dropNodeMap();
    // Whether the archive shows any entry, without making the map.
    bool hasEntries() const { return m_root && m_root->numberOfChildren() > 0; }

    // The plug-in's browse menu: command id -> node; empty in the application.
    QHash<quint32, VFNodePtr>& nodesByID() { return m_nodesByID; }

    const QList<VFNodePtr>& searchResultNodes() const { return m_searchResultNodes; }
    // A search runs; clearing it stops that search and drops its hits still
    // on their way. Main thread.
    bool isSearching() const { return m_activeSearch.load() != 0; }
    void setSearching(bool searching);

    quint64 totalBytes() const { return m_totalBytes; }
    // What an extraction of the listed entries really writes: their sizes
    // less the holes of sparse files, which cost no disk space, and less
    // what entries cut short claim beyond what the archive holds of them.
    quint64 bytesToWrite() const { return m_totalBytes - std::min<quint64>(m_totalBytes, m_unwrittenBytes); }
    quint64 freeDiskSpace() const { return m_freeDiskSpace; }

    bool isProcessingDocument() const { return m_processingDocument; }
    void setProcessingDocument(bool processing) { m_processingDocument = processing; }

    // Main thread. Mutes per-entry status lines (isStatusInfoUpdateEnabled)
    // for one second.
    QString statusInfo() const { return m_statusInfo; }
    void setStatusInfo(const QString& statusInfo);
    bool isStatusInfoUpdateEnabled() const { return m_updateStatusInfo; }
    void enableStatusInfoUpdate() { m_updateStatusInfo = true; }
    // The line of the archive's counts that ends every request.
    QString closingStatusInfo() const;

    bool isInfoPaused() const { return m_isInfoPaused.isSet(); }
    void setInfoPaused(bool paused) { m_isInfoPaused.set(paused); }
    bool overwrite() const { return m_overwrite; }
    void setOverwrite(bool overwrite) { m_overwrite = overwrite; }
    bool applyOverwriteToAll() const { return m_applyOverwriteToAll; }
    void setApplyOverwriteToAll(bool all) { m_applyOverwriteToAll = all; }

    bool isShowInvisibleFiles() const { return m_showInvisibleFiles; }
    // Posts HCTreeModelShowInvisibleFilesChangedNotification; the window
    // sorts the tree again.
    void setShowInvisibleFiles(bool show);

    // Appends the child and enters it into nodes() under its full name.
    void addChild(VFNodePtr child, VFNode* parent);
    // Removes the node's full name from nodes() and detaches it; its
    // descendants stay in nodes() unless they are removed too.
    void removeChild(VFNode* node);

    // Extraction requests, on a worker thread.
    void extractNodesToDestination(const QList<VFNodePtr>& nodes, const QString& destination);
    virtual void extractNodesOpenWithApp(const QList<VFNodePtr>& nodes, const QString& application);
    // Format hook: fills extractedNodes() and adds to totalBytes().
    virtual void prepareExtractedNodesWithNodes(const QList<VFNodePtr>& nodes, const QString& destination);
    // The full names (without the leading "/") of the entries of these
    // indexes: one walk of the tree, for the few entries a request must name
    // without having read them.
    std::map<qint64, QString> fullNamesOfIndexes(const std::set<qint64>& indexes) const;
    // The folder the running extraction writes into (the hidden folder in
    // the destination, or the scratch folder); nothing may land outside it.
    // Empty outside an extraction.
    QString extractionFolder() const { return m_extractionFolder; }
    // What makes every item of the running extraction below that folder, and
    // records what it made. Null outside an extraction.
    VFDestination* extractionDestination() const { return m_extraction ? &m_extraction->destination() : nullptr; }

    // Add request, on a worker thread.
    void insertChildrenWithParams(const HCInsertParams& params);
    void addToOverwrittenNodes(VFNode* node);
    // Main thread: sorts the folder, recomputes sizes, posts
    // HCTreeModelFileArchivedNotification.
    void noteOfNewArchivedNode(VFNode* folder);
    // Format hook of the add request.
    virtual void addChildWithName(const QString& path, VFNode* parent, bool foldersOnly);

    // Delete request, on a worker thread.
    void deleteNodes(const QList<VFNodePtr>& nodes);
    void prepareDeletedNodesWithNodes(const QList<VFNodePtr>& nodes);

    // Rename request, on a worker thread.
    void renameNode(VFNodePtr node, const QString& newName);
    void postRenameNotification(VFNode* folder);
    // Format hook of the rename request: the node already carries its new
    // name; fills renamedNodes() and renamedFiles().
    virtual void renameNodeWithParentName(VFNode* node, const QString& parentFullName);

    // Search. The window takes a ticket on the main thread, then runs the
    // search on a worker thread of its own: however late that worker runs,
    // it cannot overtake a newer search or undo a stop, as both make its
    // ticket stale and drop its hits. The hits come in the order of their
    // full names, as the list shows the entries with every folder open.
    struct SearchTicket {
        int generation = 0;
    };
    SearchTicket beginSearch();
    void searchForQuery(const QString& query, SearchTicket ticket);
    // Main thread: nullptr empties the results, a node is appended.
    void updateSearchResults(VFNode* node);
    // Main thread: a search's hits, appended in the order given with one
    // notification.
    void appendSearchResults(const QList<VFNodePtr>& nodes);

    // Format hook: recomputes the size keys of every node.
    virtual void calculateSizesForAllNodes();

    static QString stringForSize(quint64 size) { return HCStringForSize(size); }

    // Orders a folder's children by name without regard to case, invisible
    // children last unless they are shown. Leaves are left alone.
    void sortChildrenOfNode(VFNode* node, bool showInvisible, bool recursively);

    // Main thread: the questions of the requests.
    // `where`: the folder below the destination that holds the item, where
    // it is not at the top.
    void showOverwriteInfo(const QString& name, bool isArchiving, const QString& where = {});
    void showDefaultPreviewAppAlert(const QString& fileName);

protected:
    // Format hook: creates the root and the full-name map.
    virtual void initializeRootAndNodes();
    // The root's record: the fields every format sets, packed size optional.
    static VFNodePtr makeRoot(bool withPackedSize);

    // The working lists of one request; only valid during it.
    HCExtractedNodes& extractedNodes() { return m_extractedNodes; }
    // The walk the formats' extraction lists share: every selected node and
    // what lies below it gets its path on disk (selected names made unique in
    // the destination), and the value `describe` makes of it, its path and its
    // modification time (seconds, none when the entry has none), under the
    // entry's index; a leaf's size counts once towards totalBytes(). Times stay
    // numbers here: a date in local time costs a time-zone lookup each.
    using HCExtractedValueMaker = std::function<QVariantList(const HCEntryRecord& record, const QString& path,
                                                             std::optional<qint64> seconds)>;
    // The date an entry is extracted with: its own, or now when it has none.
    static QDateTime extractionDate(std::optional<qint64> seconds);
    void listExtractedNodes(const QList<VFNodePtr>& nodes, const QString& destination,
                            const HCExtractedValueMaker& describe);
    // The same walk into the list's entries (HCExtractedEntry): no value of
    // its own per entry.
    void listExtractedEntries(const QList<VFNodePtr>& nodes, const QString& destination);
    QList<HCNewNode>& newNodes() { return m_newNodes; }
    // Hangs a new node below its parent; a hidden one counts in the parent's
    // count of hidden children, so that the views keep showing every visible one.
    static void attachNewChild(VFNode* parent, const VFNodePtr& child);
    QStringList& newFileNames() { return m_newFileNames; }
    QMap<QString, VFNodePtr>& overwrittenNodes() { return m_overwrittenNodes; }
    // An item of the add request whose full name another of its items takes
    // already (two search hits of one name): a folder merges into a folder
    // of that name; anything else stays out, named by its path on disk in a
    // warning once the add is done. True when the item stays out.
    bool leaveOutOfAdd(const QString& path, bool isFolder, bool takenByFile)
    {
        if (isFolder && !takenByFile)
            return false;
        m_leftOutOfAdd.append(path);
        return true;
    }
    QList<VFNodePtr>& deletedNodes() { return m_deletedNodes; }
    QList<HCRenamedNode>& renamedNodes() { return m_renamedNodes; }
    HCRenamedFiles& renamedFiles() { return m_renamedFiles; }

    // A new count: the bytes not written counted so far go with it.
    void setTotalBytes(quint64 bytes) { m_totalBytes = bytes; m_unwrittenBytes = 0; }
    void addToTotalBytes(quint64 bytes) { m_totalBytes += bytes; }
    void addToUnwrittenBytes(quint64 bytes) { m_unwrittenBytes += bytes; }
    void setFreeDiskSpace(quint64 bytes) { m_freeDiskSpace = bytes; }
    // The request's place in `destination`, held from now on: the run writes
    // into a hidden folder made there, or straight in. False where it cannot
    // be had.
    bool beginExtractionInto(const QString& destination, VFStaging::Way way);
    void endExtractionInto()
    {
        m_extractionFolder.clear();
        m_extraction.reset();
    }
    // Extracts the nodes into a hidden folder of `scratch` and opens the
    // items of `paths` (below that folder; all the work list's items where
    // empty) with the application, each moved out beside it first under a
    // unique name. What is not opened goes again.
    void previewNodes(const QList<VFNodePtr>& nodes, const QString& scratch, const QString& application,
                      const std::function<QStringList(const HCExtractedNodes& extracted)>& opened);
    // The names the selected items take in the destination itself (made
    // unique there), for a format that lists them without the shared walk.
    void setExtractedTopNames(QStringList names) { m_extractedTopNames = std::move(names); }

    // Workers: the document's flags, false without a document.
    bool isDocumentClosing() const;
    bool isDocumentCancelling() const;
    // Workers: performs setStatusInfo() on the main thread.
    void performStatusInfo(const QString& text, bool wait);
    // Sleeps in steps of half a second while isInfoPaused().
    void waitWhileInfoPaused() const;
    // Held while a request changes nodes(), and while a search copies it:
    // searches run beside the requests.
    QMutex& nodesLock() const { return m_nodesLock; }

private:
    // The walk of listExtractedNodes and listExtractedEntries; `add` answers
    // whether the entry was new to the list.
    void walkExtractedNodes(const QList<VFNodePtr>& nodes, const QString& destination,
                            const std::function<bool(const HCEntryRecord& record, const QString& path)>& add);
    // The shared steps of the extraction requests.
    HCDiskModel* diskModel() const;
    // Whether the document takes a free numbered name where a name is taken.
    bool isNumberingNames() const;
    // What becomes of an item whose name is taken where it is put in place:
    // asked about (or numbered).
    VFStaging::Decision settleClash(const VFStaging::Clash& clash);
    // Puts what the request made in place; the parts of the warning it adds.
    QStringList putExtractionInPlace();
    // Lists the request for the destination itself: true where its items
    // may be written straight in there.
    bool writesStraightIn(const QList<VFNodePtr>& nodes, const QString& destination);
    // The names the list gives the items in the folder it was made for: as
    // noted, or read off the paths; none when a path lies elsewhere.
    std::optional<QStringList> topNamesOfExtraction(const QString& folder) const;
    void endExtractionRequest(bool showStatus);

    HCModelDocument* m_document;
    VFNodePtr m_root;
    HCNodeMap m_nodes;
    // m_nodes is valid (it holds every node of the tree) only while set;
    // m_nodeMapLock makes it once when several threads look up at once.
    mutable std::atomic<bool> m_nodeMapValid{true};
    mutable QMutex m_nodeMapLock;
    QHash<quint32, VFNodePtr> m_nodesByID;
    HCExtractedNodes m_extractedNodes;
    QString m_extractionFolder;
    std::unique_ptr<VFStaging> m_extraction;
    std::optional<QStringList> m_extractedTopNames;
    QList<HCNewNode> m_newNodes;
    QStringList m_newFileNames;
    QMap<QString, VFNodePtr> m_overwrittenNodes;
    QStringList m_leftOutOfAdd;
    QList<VFNodePtr> m_deletedNodes;
    QList<HCRenamedNode> m_renamedNodes;
    HCRenamedFiles m_renamedFiles;
    QList<VFNodePtr> m_searchResultNodes;
    // The newest ticket given; never reset, so a number is never given twice.
    // Changed on the main thread only.
    std::atomic<int> m_numberOfSearchThreads{0};
    // The ticket whose search runs, 0 for none.
    std::atomic<int> m_activeSearch{0};
    std::atomic<bool> m_processingDocument{false};
    std::atomic<quint64> m_totalBytes{0};
    std::atomic<quint64> m_unwrittenBytes{0};
    std::atomic<quint64> m_freeDiskSpace{0};
    QString m_statusInfo;
    std::atomic<bool> m_updateStatusInfo{true};
    std::atomic<bool> m_showInvisibleFiles{false};
    HCPauseFlag m_isInfoPaused;
    std::atomic<bool> m_overwrite{false};
    std::atomic<bool> m_applyOverwriteToAll{false};
    mutable QMutex m_nodesLock;
};
