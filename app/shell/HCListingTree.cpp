/*
 * Files records into a node tree one by one, finding existing folders and children through hash
 * tables instead of walking the tree. Each record goes through place, which makes missing
 * ancestors as placeholders; numberMadeUpFolders then gives final indexes to those still without a
 * record of their own. The child tables store positions, so while they are in use children may
 * only be appended, not moved or removed.
 */
#include "HCListingTree.h"

#include "HCEntryRecord.h"
#include "HCListing.h"
#include "VFNode.h"

#include <QStringList>

#include <algorithm>

namespace {
quint32 lastComponentHash(QStringView fullName)
{
    // Without a slash lastIndexOf gives -1, and the whole name is hashed.
    return HCChildNameTable::hashOf(fullName.sliced(fullName.lastIndexOf(u'/') + 1));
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
}  // namespace

HCListingTree::HCListingTree(VFNode* root) : m_root(root), m_folders(1024)
{
    m_folders.insert(root, HCNodeNameTable::hashOf(HCRecord(root)->fullName()));
}

HCChildNameTable& HCListingTree::tableOf(const VFNode* folder)
{
    FolderTable& entry = m_children[folder];
    if (entry.dropped) {
        // Position i is the same number makeNode stored when the child was added. Marking the
        // table kept stops leaveFolder from dropping it a second time.
        entry.dropped = false;
        entry.kept = true;
        for (int i = 0; i < folder->numberOfChildren(); ++i)
            entry.table.insert(lastComponentHash(HCRecord(folder->childAtIndex(i))->fullName()), quint32(i));
    }
    return entry.table;
}

void HCListingTree::leaveFolder(const VFNode* folder)
{
    const auto found = m_children.find(folder);
    if (found != m_children.end() && !found->second.kept) {
        m_spare = std::exchange(found->second.table, {});
        m_spare.clear();
        found->second.dropped = true;
    }
}

HCChildNameTable& HCListingTree::tableForEntries(const VFNode* folder)
{
    HCChildNameTable& table = tableOf(folder);
    // Only an empty table takes over the spare; swapping a filled one would lose the names of
    // children already placed.
    if (table.isEmpty())
        std::swap(table, m_spare);
    return table;
}

VFNode* HCListingTree::makeNode(std::unique_ptr<HCEntryRecord> record, VFNode* parent, HCChildNameTable& table,
                                quint32 hash)
{
    VFNodePtr node = VFNode::treeNodeWithContent(std::move(record));
    VFNode* raw = node.get();
    // The count before the append is the position the new node will get: with three children
    // present it is 3.
    table.insert(hash, quint32(parent->numberOfChildren()));
    parent->addChild(std::move(node));
    return raw;
}

VFNode* HCListingTree::folderNamed(QStringView name) const
{
    return m_folders.find(name, HCNodeNameTable::hashOf(name));
}

// The folder node of a full name's first `length` characters, with every
// missing ancestor made on the way down; a node that so far had no children
// (a file, or a folder's own record) becomes one.
VFNode* HCListingTree::folderFor(const QString& fullName, qsizetype length)
{
    // An entry such as "/x" has its last slash at 0, so its folder is the root.
    if (length <= 1)
        return m_root;
    if (VFNode* found = folderNamed(QStringView(fullName).left(length)))
        return found;
    // For "/a/b/c" with only "/a" known, this collects 6 and 4 and stops at 2. The loop below runs
    // backwards, making "/a/b" first and "/a/b/c" inside it.
    std::vector<qsizetype> missing{length};
    VFNode* ancestor = m_root;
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
        // The name can already be a child without being known as a folder, for instance when its
        // own record came first; that node is reused.
        VFNode* node = table.find(ancestor, name, hash);
        if (!node) {
            auto placeholder = std::make_unique<HCEntryRecord>();
            placeholder->setFullName(name);
            placeholder->setIndex(kMadeUpIndex);
            const HCEntryRecord* marker = placeholder.get();
            node = makeNode(std::move(placeholder), ancestor, table, hash);
            m_madeUp.emplace_back(node, marker);
        }
        m_folders.insert(node, HCNodeNameTable::hashOf(name));
        ancestor = node;
    }
    return ancestor;
}

void HCListingTree::place(std::unique_ptr<HCEntryRecord> record, HCListing& listing)
{
    QString& fullName = m_fullName;
    record->copyFullNameTo(fullName);
    const bool plain = fullName.size() > 1 && !fullName.endsWith(u'/') && !holdsDoubleSlash(fullName);
    if (!plain) {
        // A name like "/a//b/" makes the nodes of "/a/b", and its record is destroyed on return.
        const QStringList components = fullName.split(u'/', Qt::SkipEmptyParts);
        if (!components.isEmpty()) {
            const QString normal = u'/' + components.join(u'/');
            folderFor(normal, normal.size());
        }
        return;
    }
    const qsizetype slash = fullName.lastIndexOf(u'/');
    const QStringView folderName = QStringView(fullName).left(qMax(slash, qsizetype(1)));
    if (!m_lastFolder || folderName != m_lastFolderName) {
        VFNode* folder = folderFor(fullName, slash);
        if (m_lastFolder && m_lastFolder != folder)
            leaveFolder(m_lastFolder);
        m_lastFolder = folder;
        // Copied, because the view points into m_fullName, which the next record overwrites.
        m_lastFolderName = folderName.toString();
        m_lastTable = &tableForEntries(m_lastFolder);
    }
    // A name given again, or a folder made up before its own record came:
    // the node stays, the later record becomes its content. A record of the
    // other kind that it replaces is out of view, and named.
    const quint32 hash = HCChildNameTable::hashOf(QStringView(fullName).sliced(slash + 1));
    if (VFNode* existing = m_lastTable->find(m_lastFolder, fullName, hash)) {
        const HCEntryRecord* earlier = HCRecord(existing);
        // A placeholder never stood for a listed entry, so there is nothing to hide. The earlier
        // name is read before setContent replaces the record, and loses its leading slash.
        if (earlier->isLeaf() != record->isLeaf() && earlier->index() != kMadeUpIndex)
            listing.hide(earlier->fullName().mid(1));
        existing->setContent(std::move(record));
        return;
    }
    makeNode(std::move(record), m_lastFolder, *m_lastTable, hash);
}

void HCListingTree::dropTables()
{
    // m_lastTable points into this map, so it is reset together with it.
    m_children = {};
    m_lastFolder = nullptr;
    m_lastTable = nullptr;
}

qint64 HCListingTree::numberMadeUpFolders()
{
    std::vector<VFNode*> synthesised;
    for (auto [node, marker] : m_madeUp)
        if (node->content() == marker)
            synthesised.push_back(node);
    // Sorting makes the numbers independent of the order of the listing. Three folders get
    // -10000000, -9999999 and -9999998.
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
