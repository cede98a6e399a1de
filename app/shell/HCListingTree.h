#pragma once
// Builds a document's tree from its listing's records: every path prefix
// becomes a folder node; the records become the contents of their nodes;
// folders the listing does not name are made up. A record whose key is not a
// plain path ("/x", "a/", "a//b") makes its nodes but is not used: the node
// takes the record of the plain key, if there is one.

#include "HCNodeNameTable.h"

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <cstddef>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class HCEntryRecord;
class HCListing;
class VFNode;

class HCListingTree {
public:
    // The index a folder made up in the build carries until the folders are
    // numbered: no entry of an archive has it.
    static constexpr qint64 kMadeUpIndex = std::numeric_limits<qint64>::min();

    explicit HCListingTree(VFNode* root);

    // Puts the record into the tree, or drops it where its name is not a
    // plain path. A record that replaces one of the other kind (a file
    // after a folder of its name) hides the earlier one in the listing.
    void place(std::unique_ptr<HCEntryRecord> record, HCListing& listing);
    // Lets the name tables go once every record is placed.
    void dropTables();
    // Numbers the folders made up, from -10,000,000 in the plain order of
    // their full names; how many there are.
    qint64 numberMadeUpFolders();

private:
    // A folder's table is let go when the entries move on to another folder
    // (its room goes to the next folder's), and made again from its children
    // (then kept) should they come back: the tables hold little more than
    // one folder's names at a time, and no folder's table is made twice.
    struct FolderTable {
        HCChildNameTable table;
        bool dropped = false;
        bool kept = false;
    };

    HCChildNameTable& tableOf(const VFNode* folder);
    void leaveFolder(const VFNode* folder);
    HCChildNameTable& tableForEntries(const VFNode* folder);
    static VFNode* makeNode(std::unique_ptr<HCEntryRecord> record, VFNode* parent, HCChildNameTable& table,
                            quint32 hash);
    VFNode* folderNamed(QStringView name) const;
    VFNode* folderFor(const QString& fullName, qsizetype length);

    VFNode* m_root;
    // The folders by full name, and each folder's children by name, which
    // stay in the cache while the entries of that folder come. The tree
    // model makes its own map only when something first looks a name up.
    HCNodeNameTable m_folders;
    std::unordered_map<const VFNode*, FolderTable> m_children;
    HCChildNameTable m_spare;
    std::vector<std::pair<VFNode*, const HCEntryRecord*>> m_madeUp;
    // Entries of one folder mostly come one after another: the folder found
    // last is tried before the tables.
    QString m_lastFolderName;
    VFNode* m_lastFolder = nullptr;
    HCChildNameTable* m_lastTable = nullptr;
    QString m_fullName;  // one buffer for every record's name
};
