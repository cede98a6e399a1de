// The tree model's core: the root and the full-name map (made on first use),
// sorting, the order of search hits, the status line's one-second mute, the
// show-invisible switch and its notifications, and the ZIP size sums.
#include "HCZipTreeModel.h"
#include "ManualClock.h"
#include "NotificationCenter.h"
#include "models_Support.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace halcyon::test;

namespace {

// The node belongs to no tree until addChild places it. Nothing here ties the full name to a
// parent, so the caller must hang the node under the matching folder, or on purpose not, as the
// deep-tree test does.
VFNodePtr makeNode(const QString& fullName, bool leaf, bool invisible = false)
{
    auto record = std::make_unique<HCEntryRecord>();
    record->setFullName(fullName);
    record->setLeaf(leaf);
    record->setInvisible(invisible);
    return VFNode::treeNodeWithContent(std::move(record));
}

// Direct children only, in their stored order, so comparing the result checks the order along with
// the names.
QStringList childNames(const VFNode* node)
{
    QStringList names;
    for (const VFNodePtr& child : node->children())
        names << HCRecord(child.get())->name();
    return names;
}

// Counts the notifications of one name whose object is the given model.
struct Recorder {
    // Stands as the observer in the registration; the struct itself is no QObject.
    QObject owner;
    QList<Notification> posted;
    // The callback captures this, so a Recorder must stay where it was built: a copy would leave
    // the callback writing to the first one's list.
    Recorder(const QString& name, QObject* object)
    {
        NotificationCenter::defaultCenter().addObserver(&owner, name, object,
                                                        [this](const Notification& n) { posted << n; });
    }
};

TEST(TreeModelTest, NewZipModelIsTheRootAlone)
{
    HCZipTreeModel tree(nullptr);
    ASSERT_TRUE(tree.root());
    // Comparing the whole key list shows both that the root is filed under "/" and that nothing
    // else is.
    EXPECT_EQ(tree.nodes().keys(), QStringList{"/"});
    const HCEntryRecord* root = HCRecord(tree.root());
    EXPECT_EQ(root->name(), "/");
    EXPECT_FALSE(root->isLeaf());
    EXPECT_EQ(root->value(HCInvisibleCountKey).toLongLong(), 0);
    EXPECT_EQ(root->value(HCSizeNumberKey).toULongLong(), 0u);
    EXPECT_EQ(root->value(HCPackedNumberKey).toULongLong(), 0u);
    EXPECT_FALSE(tree.isProcessingDocument());
}

TEST(TreeModelTest, SortsByNameWithHiddenEntriesLastUnlessShown)
{
    HCZipTreeModel tree(nullptr);
    VFNode* root = tree.root();
    // The first element spells out std::pair because the bare braces after it give the compiler no
    // type to deduce. "Folder" is the one entry that is not a leaf.
    for (const auto& [name, invisible] : {std::pair{"C", false}, {".DS_Store", true}, {"b", false}, {".a", true},
                                          {"a", false}, {"Folder", false}})
        tree.addChild(makeNode(u'/' + QString(name), QString(name) != "Folder", invisible), root);
    VFNode* folder = tree.nodeForFullName("/Folder");
    tree.addChild(makeNode("/Folder/z", true), folder);
    tree.addChild(makeNode("/Folder/Y", true), folder);

    tree.sortChildrenOfNode(root, false, false);
    // Case is ignored: by character code "C" and "Folder" would come before "a". The hidden pair
    // is sorted in the same way, but after all the visible names.
    EXPECT_EQ(childNames(root), QStringList({"a", "b", "C", "Folder", ".a", ".DS_Store"}));
    // With both flags off the sort stays at the given node, so the folder keeps the order of
    // adding.
    EXPECT_EQ(childNames(folder), QStringList({"z", "Y"}));

    tree.sortChildrenOfNode(root, true, true);
    // With both flags on, hidden names take their ordinary place, and "." comes before the
    // letters.
    EXPECT_EQ(childNames(root), QStringList({".a", ".DS_Store", "a", "b", "C", "Folder"}));
    EXPECT_EQ(childNames(folder), QStringList({"Y", "z"}));

    // A leaf is left alone, children or not.
    VFNode* leaf = tree.nodeForFullName("/a");
    tree.addChild(makeNode("/a/2", true), leaf);
    tree.addChild(makeNode("/a/1", true), leaf);
    tree.sortChildrenOfNode(leaf, true, true);
    // "2" was added first; a sort would have put "1" ahead of it.
    EXPECT_EQ(childNames(leaf), QStringList({"2", "1"}));
}

// Names beyond ASCII, digits and punctuation sort as Qt orders them
// without case.
TEST(TreeModelTest, SortOrderIsQtsOrderWithoutCase)
{
    // No two of these names are equal without case, so only one order is right, however ties are
    // handled. "[" and "_" lie between "Z" and "a" in character code, so they show whether case is
    // folded to small or to capital letters. Digits are compared one by one: "apple10" comes
    // before "Apple2".
    const QStringList names{"Zebra", "_under", "apple", "\u00c9clair", "eclair", "\u00e9t\u00e9", "Apple2", "apple10",
                            "\u00df", "ss", "a\u00e9b", "A\u00c9C", "~tilde", "0zero", "[bracket", "\u0416"};
    HCZipTreeModel tree(nullptr);
    for (const QString& name : names)
        tree.addChild(makeNode(u'/' + name, true), tree.root());
    tree.sortChildrenOfNode(tree.root(), true, false);
    // The expected order is computed, not written out, so it follows the Qt library in use.
    QStringList expected = names;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(childNames(tree.root()), expected);
}

// The map of names has no order of its own: hits come in the order the list
// shows their entries with every folder open, whatever order the archive
// gave them in.
TEST(TreeModelTest, SearchHitsComeInTheListsOrder)
{
    HCZipTreeModel tree(nullptr);
    // Each folder stands before its contents, because the loop below looks the parent up by name
    // when it adds an entry.
    const std::pair<const char*, bool> entries[] = {
        {"/banana.txt", true}, {"/Alpha", false},       {"/alpha.txt", true},        {"/Alpha/Zeta.txt", true},
        {"/c.txt", true},      {"/Alpha/gamma", false}, {"/Alpha/gamma/a.txt", true}, {"/alpha-two.txt", true},
        {"/Alpha/beta.txt", true},
    };
    for (const auto& [fullName, leaf] : entries) {
        const QString name = fullName;
        // The parent's name is all that precedes the last slash: "/Alpha/Zeta.txt" has it at 6,
        // giving "/Alpha". For "/banana.txt" it is at 0, and the minimum of 1 keeps "/" instead of
        // an empty name.
        tree.addChild(makeNode(name, leaf), tree.nodeForFullName(name.left(std::max<qsizetype>(1, name.lastIndexOf('/')))));
    }
    tree.sortChildrenOfNode(tree.root(), true, true);
    QStringList listed;
    // A std::function, since the lambda calls itself. It lists a folder before its contents, as an
    // open list shows them.
    std::function<void(const VFNode*)> walk = [&](const VFNode* folder) {
        for (const VFNodePtr& child : folder->children()) {
            listed << HCRecord(child.get())->fullName();
            walk(child.get());
        }
    };
    walk(tree.root());

    tree.updateSearchResults(nullptr);
    tree.searchForQuery("A", tree.beginSearch());
    QStringList found;
    for (const VFNodePtr& node : tree.searchResultNodes())
        found << HCRecord(node.get())->fullName();
    // Sorting the full names as plain text would fail here: "-" and "." come before "/", so
    // "/alpha-two.txt" and "/alpha.txt" would land between "/Alpha" and "/Alpha/beta.txt".
    EXPECT_EQ(found, QStringList({"/Alpha", "/Alpha/beta.txt", "/Alpha/gamma", "/Alpha/gamma/a.txt", "/Alpha/Zeta.txt",
                                  "/alpha-two.txt", "/alpha.txt", "/banana.txt"}));
    // The only entry without an "a" in its name, in either case; the other eight must all be hits.
    listed.removeAll("/c.txt");
    EXPECT_EQ(found, listed);
}

TEST(TreeModelTest, RemovingAFolderLeavesItsDescendantsToTheCaller)
{
    HCZipTreeModel tree(nullptr);
    tree.addChild(makeNode("/dir", false), tree.root());
    tree.addChild(makeNode("/dir/file", true), tree.nodeForFullName("/dir"));
    // Taken before the folder goes, so that the test still has the node to pass to the second
    // removeChild.
    VFNodePtr file = tree.nodes().value("/dir/file");
    tree.removeChild(tree.nodeForFullName("/dir"));
    EXPECT_EQ(tree.root()->numberOfChildren(), 0);
    EXPECT_FALSE(tree.nodes().contains("/dir"));
    // The file can no longer be reached from the root, yet its name stays in the map until it is
    // removed itself.
    EXPECT_TRUE(tree.nodes().contains("/dir/file"));
    tree.removeChild(file.get());
    EXPECT_EQ(tree.nodes().keys(), QStringList{"/"});
}

// A tree built without the map (as a document builds one) gets it made on
// the first look-up, with every change made before that in it.
TEST(TreeModelTest, NameMapMadeLateHoldsTheTreeAsItIsThen)
{
    HCZipTreeModel tree(nullptr);
    VFNodePtr dir = makeNode("/dir", false);
    VFNodePtr gone = makeNode("/dir/gone", true);
    // These nodes are attached through VFNode directly, not through the model's addChild.
    tree.root()->addChild(dir);
    dir->addChild(makeNode("/dir/file", true));
    dir->addChild(gone);
    tree.dropNodeMap();
    EXPECT_EQ(tree.nodeForFullName("/"), tree.root());
    EXPECT_TRUE(tree.hasEntries());
    tree.removeChild(gone.get());
    tree.addChild(makeNode("/top", true), tree.root());
    QStringList keys = tree.nodes().keys();
    std::sort(keys.begin(), keys.end());
    // "/dir/gone" was in the tree when the map was dropped and "/top" was not; the keys match the
    // tree after both changes.
    EXPECT_EQ(keys, QStringList({"/", "/dir", "/dir/file", "/top"}));
    EXPECT_EQ(tree.nodeForFullName("/dir"), dir.get());
    // Made once: later changes go into it as before.
    tree.addChild(makeNode("/dir/new", true), dir.get());
    EXPECT_EQ(HCRecord(tree.nodeForFullName("/dir/new"))->fullName(), "/dir/new");
    // The four keys above and "/dir/new".
    EXPECT_EQ(tree.nodes().size(), 5);
}

TEST(TreeModelTest, StatusLinesMutePerEntryLinesForOneSecond)
{
    ManualClock clock;
    HCZipTreeModel tree(nullptr);
    Recorder status(HCDocumentModelsStatusInfoChangedNotification, &tree);
    tree.setStatusInfo("first");
    tree.setStatusInfo("second");
    // The mute does not hold back setStatusInfo itself: the second line is posted although the
    // clock has not moved.
    EXPECT_EQ(status.posted.size(), 2);
    EXPECT_EQ(tree.statusInfo(), "second");
    EXPECT_FALSE(tree.isStatusInfoUpdateEnabled());
    clock.advance(999);
    EXPECT_FALSE(tree.isStatusInfoUpdateEnabled());
    // This makes exactly 1000 ms, the first moment at which the mute is over.
    clock.advance(1);
    EXPECT_TRUE(tree.isStatusInfoUpdateEnabled());
}

TEST(TreeModelTest, SwitchesAndQuestionsArePostedWithTheModel)
{
    HCZipTreeModel tree(nullptr);
    Recorder invisible(HCTreeModelShowInvisibleFilesChangedNotification, &tree);
    Recorder overwrite(HCTreeModelOverwriteInfoNotification, &tree);
    Recorder preview(HCTreeModelDefaultPreviewAppInfoNotification, &tree);

    tree.setShowInvisibleFiles(true);
    EXPECT_TRUE(tree.isShowInvisibleFiles());
    EXPECT_EQ(invisible.posted.size(), 1);

    tree.showOverwriteInfo("a.txt", false);
    tree.showOverwriteInfo("b.txt", true);
    // An ASSERT, because the lines below index both notifications and must not run if one is
    // absent.
    ASSERT_EQ(overwrite.posted.size(), 2);
    EXPECT_EQ(overwrite.posted[0].userInfo["title"].toString(), "Replace item on disk");
    EXPECT_EQ(overwrite.posted[0].userInfo["message"].toString(),
              "An item named \"a.txt\" already exists in this location on disk. Do you really want to replace it?");
    EXPECT_FALSE(overwrite.posted[0].userInfo["isArchiving"].toBool());
    EXPECT_EQ(overwrite.posted[1].userInfo["title"].toString(), "Overwrite item in archive");
    EXPECT_EQ(overwrite.posted[1].userInfo["message"].toString(),
              "An item named \"b.txt\" already exists in this location in archive. Do you really want to overwrite it?");
    EXPECT_TRUE(overwrite.posted[1].userInfo["isArchiving"].toBool());

    tree.showDefaultPreviewAppAlert("/tmp/x.txt");
    ASSERT_EQ(preview.posted.size(), 1);
    EXPECT_EQ(preview.posted[0].userInfo["fileName"].toString(), "/tmp/x.txt");
}

TEST(TreeModelTest, ZipSizesSumUpTheTreeWithFolderPartnersPackedOnly)
{
    HCZipTreeModel tree(nullptr);
    VFNodePtr folder = makeNode("/dir", false);
    // The folder's own 40 packed bytes must appear in the packed sum and leave the plain size
    // alone.
    HCRecord(folder.get())->setResForkPackedNumber(40);
    tree.addChild(folder, tree.root());
    for (const auto& [name, size, packed] : {std::tuple{"/dir/a", 1000, 600}, {"/dir/b", 2000, 700}}) {
        VFNodePtr file = makeNode(name, true);
        HCRecord(file.get())->setSizeNumber(size);
        HCRecord(file.get())->setPackedNumber(packed);
        tree.addChild(file, folder.get());
    }
    VFNodePtr top = makeNode("/top", true);
    HCRecord(top.get())->setSizeNumber(5);
    HCRecord(top.get())->setPackedNumber(5);
    tree.addChild(top, tree.root());

    tree.calculateSizesForAllNodes();
    const HCEntryRecord* dir = HCRecord(folder.get());
    EXPECT_EQ(dir->packedNumber(), 600u + 700u + 40u);
    EXPECT_EQ(dir->sizeNumber(), 3000u);
    // A KB is 1024 bytes here: 3000 / 1024 is 2.93, shown as 2.9, and 1340 / 1024 is 1.31, shown
    // as 1.3.
    EXPECT_EQ(dir->value(HCSizeKey).toString(), "2.9 KB");
    EXPECT_EQ(dir->value(HCPackedKey).toString(), "1.3 KB");
    // The folder's 1340 and the 5 of "/top"; the sizes likewise give 3000 + 5.
    EXPECT_EQ(HCRecord(tree.root())->packedNumber(), 1345u);
    EXPECT_EQ(HCRecord(tree.root())->sizeNumber(), 3005u);
    EXPECT_EQ(HCRecord(top.get())->value(HCSizeKey).toString(), "5 bytes");
}

// At 100000 nested folders, one call per level could exhaust the stack, so the model has to walk
// the tree with a loop.
TEST(TreeModelTest, DeepTreesSortAndSumWithoutRecursion)
{
    HCZipTreeModel tree(nullptr);
    VFNode* parent = tree.root();
    // Full names that do not grow with the depth keep the test small.
    for (int depth = 0; depth < 100000; ++depth) {
        VFNodePtr node = makeNode(QStringLiteral("/d%1").arg(depth), false);
        // Taken before the move, which gives up the local pointer; the next round needs the node
        // as its parent.
        VFNode* raw = node.get();
        tree.addChild(std::move(node), parent);
        parent = raw;
    }
    VFNodePtr leaf = makeNode("/f", true);
    // The only size set in the tree, at the very bottom: the root shows 9 only if the sum came up
    // through every level.
    HCRecord(leaf.get())->setSizeNumber(9);
    tree.addChild(leaf, parent);
    tree.calculateSizesForAllNodes();
    // Each folder has a single child, so there is no order to check; the call just has to get
    // through the depth.
    tree.sortChildrenOfNode(tree.root(), false, true);
    EXPECT_EQ(HCRecord(tree.root())->sizeNumber(), 9u);
}

}  // namespace
