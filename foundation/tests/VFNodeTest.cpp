/*
 * Exercises a tree of shared nodes: attaching, detaching, reordering, copying, archiving and
 * describing. Parents own their children through VFNodePtr, while a child's link to its parent is
 * a plain pointer that each operation must keep right, so many tests check both the child list and
 * that link. A small content class, registered under an archive name before the tests run, lets
 * trees be copied and read back from a stream. The helpers build a sample tree and compare two
 * trees node by node.
 */
#include "VFNode.h"

#include <QIODevice>

#include <algorithm>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Minimal content with a name and a size. Copying goes through the copy constructor, and an
// unknown key gives an invalid QVariant.
class Record : public VFNodeContent {
public:
    explicit Record(QString n = {}, qint64 s = 0) : name(std::move(n)), size(s) {}
    QString name;
    qint64 size;

    std::unique_ptr<VFNodeContent> clone() const override { return std::make_unique<Record>(*this); }
    QVariant value(const QString& key) const override
    {
        return key == u"name" ? QVariant(name) : key == u"size" ? QVariant(size) : QVariant();
    }
    QString description() const override { return name; }
    QString archiveTypeName() const override { return QStringLiteral("TestRecord"); }
    // The name must come before the size, because the reader registered below takes them in that
    // order.
    void encode(QDataStream& out) const override { out << name << size; }
};

// The initializer runs for its side effect: decoding looks up the type name, so the reader has to
// be registered before a test decodes an archive.
const bool registered = [] {
    VFNodeContent::registerArchiveType(QStringLiteral("TestRecord"), [](QDataStream& in) {
        auto r = std::make_unique<Record>();
        in >> r->name >> r->size;
        return r;
    });
    return true;
}();

VFNodePtr node(const QString& name, qint64 size = 0)
{
    return VFNode::treeNodeWithContent(std::make_unique<Record>(name, size));
}

// Answers an empty string for a null node or a node without content, so callers need no check.
QString nameOf(const VFNode* n)
{
    return n && n->content() ? n->content()->value(QStringLiteral("name")).toString() : QString();
}

QStringList names(const VFNode& parent)
{
    QStringList list;
    for (const VFNodePtr& c : parent.children())
        list << nameOf(c.get());
    return list;
}

// root(a(a1, a2), b, c(c1(c11)))
VFNodePtr sampleTree()
{
    // Eight nodes in all. Tests rely on b being child 1 of the root with size 5.
    VFNodePtr root = node("root"), a = node("a", 10), c = node("c"), c1 = node("c1");
    a->addChild(node("a1", 1));
    a->addChild(node("a2", 2));
    c1->addChild(node("c11", 11));
    c->addChild(c1);
    root->addChildren({a, node("b", 5), c});
    return root;
}

// Same shape and contents, every parent link pointing at the node that holds it.
void expectSameTree(const VFNode& x, const VFNode& y)
{
    // ASSERT_EQ returns from the current call only, so a mismatch ends this branch while the
    // callers go on. Both nodes must have content, since it is read without a check.
    ASSERT_EQ(nameOf(&x), nameOf(&y));
    EXPECT_EQ(x.content()->value("size"), y.content()->value("size"));
    // Guards the loop, which uses the child count of x to index into y.
    ASSERT_EQ(x.numberOfChildren(), y.numberOfChildren());
    for (int i = 0; i < x.numberOfChildren(); ++i) {
        EXPECT_EQ(y.childAtIndex(i)->parent(), &y);
        expectSameTree(*x.childAtIndex(i), *y.childAtIndex(i));
    }
}

// Gathers node addresses, so that two trees can be checked for shared nodes.
void collect(const VFNode* n, std::set<const VFNode*>& out)
{
    out.insert(n);
    for (int i = 0; i < n->numberOfChildren(); ++i)
        collect(n->childAtIndex(i), out);
}

}  // namespace

TEST(VFNode, ChildrenAreSnapshotsAndAccessorsAnswerNothingWhenEmpty)
{
    VFNodePtr root = node("root");
    EXPECT_EQ(root->lastChild(), nullptr);
    EXPECT_EQ(root->firstChild(), nullptr);
    EXPECT_EQ(root->childAtIndex(0), nullptr);
    // Taken before the child is added; it must still be empty afterwards, so the list handed out
    // does not follow later changes.
    const QList<VFNodePtr> before = root->children();
    VFNodePtr a = node("a");
    root->addChild(a);
    EXPECT_EQ(before.size(), 0);
    EXPECT_EQ(root->children().size(), 1);
    EXPECT_EQ(a->parent(), root.get());
    EXPECT_EQ(root->firstChild(), a.get());
    // A different node with the same name is not found, so equal content does not make two nodes
    // the same child.
    EXPECT_EQ(root->indexOfChild(node("a").get()), VFNotFound);
    EXPECT_EQ(root->compare(*a), 0);
}

TEST(VFNode, AttachingAndDetaching)
{
    VFNodePtr root = node("root"), a = node("a"), b = node("b"), stranger = node("x"), other = node("other");
    root->addChildren({a, b});
    other->addChild(stranger);

    // The stranger belongs to another parent. The call must leave this child list alone and also
    // keep the stranger's link to its real parent.
    root->removeChild(stranger.get());
    EXPECT_EQ(names(*root), QStringList({"a", "b"}));
    EXPECT_EQ(stranger->parent(), other.get());

    root->insertChildren({node("n0"), node("n1"), node("n2")}, 1);
    EXPECT_EQ(names(*root), QStringList({"a", "n0", "n1", "n2", "b"}));
    // With five children, position 6 lies past the end and is refused, as is a negative one;
    // neither call may change the count.
    EXPECT_FALSE(root->insertChild(node("late"), 6));
    EXPECT_FALSE(root->insertChildren({node("early")}, -1));
    EXPECT_EQ(root->numberOfChildren(), 5);

    // The same node twice: one removal takes both and clears the link.
    root->addChild(a);
    EXPECT_EQ(root->numberOfChildren(), 6);
    root->removeChild(a.get());
    EXPECT_EQ(names(*root), QStringList({"n0", "n1", "n2", "b"}));
    EXPECT_EQ(a->parent(), nullptr);

    b->removeFromParent();
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(root->indexOfChildIdenticalToChild(b.get()), VFNotFound);
    root->removeFromParent();  // a root: nothing happens

    // Holds the children alive past the removal so their links can be read. Unlike removeChild,
    // removeAllChildren leaves the parent links as they were.
    const QList<VFNodePtr> former = root->children();
    root->removeAllChildren();
    EXPECT_EQ(root->numberOfChildren(), 0);
    for (const VFNodePtr& c : former)
        EXPECT_EQ(c->parent(), root.get());
}

TEST(VFNode, ReSortingThroughASnapshotKeepsTheChildrenAlive)
{
    VFNodePtr root = node("root");
    for (const char* n : {"c", "a", "b"})
        root->addChild(node(n));
    // The snapshot shares ownership, so the nodes survive while the root has no children. Once it
    // is cleared, the root's own list has to keep them alive.
    QList<VFNodePtr> sorted = root->children();
    std::sort(sorted.begin(), sorted.end(), [](const VFNodePtr& x, const VFNodePtr& y) { return nameOf(x.get()) < nameOf(y.get()); });
    root->removeAllChildren();
    root->insertChildren(sorted, 0);
    sorted.clear();
    EXPECT_EQ(names(*root), QStringList({"a", "b", "c"}));
}

TEST(VFNode, ReorderingTakesOnlyAPermutationAndSetsTheParent)
{
    VFNodePtr root = node("root"), other = node("other");
    for (const char* n : {"c", "a", "b"})
        root->addChild(node(n));
    // Makes another owner from a raw pointer, which must share ownership with the root's list. The
    // node then sits in two child lists, but its one parent link names the last to attach it.
    VFNodePtr shared(root->childAtIndex(2));
    other->addChild(shared);
    ASSERT_EQ(shared->parent(), other.get());
    // In turn: empty, too short, a repeated index, an index out of range, and too long for three
    // children. Each must be refused with the order untouched.
    for (const std::vector<quint32>& bad : std::vector<std::vector<quint32>>{{}, {0, 1}, {0, 1, 1}, {0, 1, 3}, {2, 1, 0, 3}}) {
        EXPECT_FALSE(root->reorderChildren(bad));
        EXPECT_EQ(names(*root), QStringList({"c", "a", "b"}));
    }
    // Entry i gives the old index of the child that moves to place i: from c, a, b the indexes 1,
    // 2, 0 pick a, b, c. Read the other way round, the result would be b, c, a.
    EXPECT_TRUE(root->reorderChildren({1, 2, 0}));
    EXPECT_EQ(names(*root), QStringList({"a", "b", "c"}));
    // Reordering also claims the shared node back from the other parent.
    EXPECT_EQ(shared->parent(), root.get());
    EXPECT_EQ(root->childAtIndex(1), shared.get());
}

TEST(VFNode, ChildOutlivingItsParentLosesTheLink)
{
    VFNodePtr child = node("child");
    {
        VFNodePtr parent = node("parent");
        parent->addChild(child);
    }
    EXPECT_EQ(child->parent(), nullptr);
}

TEST(VFNode, CopyIsDeepAndDetached)
{
    // Gives the source a parent, so the null link in the copy shows that it was not carried over.
    VFNodePtr holder = node("holder");
    VFNodePtr tree = sampleTree();
    holder->addChild(tree);
    VFNodePtr copy = tree->copy();
    EXPECT_EQ(copy->parent(), nullptr);
    expectSameTree(*tree, *copy);
    std::set<const VFNode*> source, copied;
    collect(tree.get(), source);
    collect(copy.get(), copied);
    for (const VFNode* n : copied)
        EXPECT_EQ(source.count(n), 0u);
    EXPECT_NE(tree->content(), copy->content());
    // The cast holds because the sample tree is built from Record contents only. Changing the copy
    // must not show in the source.
    static_cast<Record*>(copy->content())->name = "changed";
    EXPECT_EQ(nameOf(tree.get()), "root");
}

TEST(VFNode, ArchiveRoundTripRestoresShapeAndLinks)
{
    VFNodePtr holder = node("holder");
    VFNodePtr tree = sampleTree();
    holder->addChild(tree);
    tree->childAtIndex(1)->setContent(nullptr);  // a node without content
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        tree->encodeWithCoder(out);
        ASSERT_EQ(out.status(), QDataStream::Ok);
    }
    QDataStream in(bytes);
    VFNodePtr decoded = VFNode::initWithCoder(in);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->parent(), nullptr);
    EXPECT_EQ(decoded->childAtIndex(1)->content(), nullptr);
    // Both trees get the same content back here, because expectSameTree reads the content of each
    // node it visits.
    tree->childAtIndex(1)->setContent(std::make_unique<Record>("b", 5));
    decoded->childAtIndex(1)->setContent(std::make_unique<Record>("b", 5));
    expectSameTree(*tree, *decoded);
}

TEST(VFNode, DamagedArchivesAreRefused)
{
    QByteArray good;
    {
        QDataStream out(&good, QIODevice::WriteOnly);
        sampleTree()->encodeWithCoder(out);
    }
    QByteArray wrongVersion = good;
    // Byte 7 is the low byte of the big-endian version number that follows the four bytes of
    // magic, so version 1 becomes 9.
    wrongVersion[7] = 9;
    QByteArray unknownType = good;
    // The stream stores the type name as big-endian UTF-16, so zero bytes separate the letters and
    // the length 7 must be given. Replacing the T gives BestRecord: the same length, but not a
    // registered name.
    const qsizetype at = unknownType.indexOf(QByteArray("T\0e\0s\0t", 7));
    ASSERT_GT(at, 0);
    unknownType[at] = 'B';
    QByteArray hugeCount;
    {
        QDataStream out(&hugeCount, QIODevice::WriteOnly);
        // Claims 4294967295 children with six bytes left after the count. Decoding must fail on
        // the missing data and not try to make room for them first.
        out << quint32(0x56464E44) << quint32(1) << quint16(0) << quint32(0xFFFFFFFF) << quint16(0) << quint32(0);
    }
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", {}},
        {"truncated", good.left(good.size() - 3)},
        {"wrong version", wrongVersion},
        {"unregistered content type", unknownType},
        {"child count beyond the data", hugeCount},
    };
    for (const auto& c : cases) {
        QDataStream in(c.bytes);
        EXPECT_FALSE(VFNode::initWithCoder(in)) << c.what;
        // A null result is not enough: the stream must report the failure too, so that a caller
        // reading on from it can tell.
        EXPECT_NE(in.status(), QDataStream::Ok) << c.what;
    }
}

TEST(VFNode, DeepChainsNeedNoDeepStack)
{
    // At one call per level, even 64 bytes a frame would take about 19 MB of stack. Copying,
    // encoding and decoding all face this depth, and so does the release of the three chains at
    // the end.
    constexpr int depth = 300000;
    VFNodePtr root = node("0");
    VFNode* tip = root.get();
    for (int i = 1; i < depth; ++i) {
        VFNodePtr next = VFNode::treeNodeWithContent();
        tip->addChild(next);
        // The raw pointer stays valid after next goes out of scope because the parent now owns the
        // node.
        tip = next.get();
    }
    VFNodePtr copy = root->copy();
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        copy->encodeWithCoder(out);
    }
    QDataStream in(bytes);
    VFNodePtr decoded = VFNode::initWithCoder(in);
    ASSERT_TRUE(decoded);
    // Starts at 1 for the root, so 299999 steps down give 300000 levels.
    int levels = 1;
    for (const VFNode* n = decoded.get(); n->numberOfChildren(); n = n->firstChild())
        ++levels;
    EXPECT_EQ(levels, depth);
}

TEST(VFNode, DescriptionNamesContentAndChildren)
{
    VFNodePtr root = node("root");
    root->addChild(node("leaf"));
    const QString text = root->description();
    // Only the start is compared, since the address after 0x differs from run to run.
    EXPECT_TRUE(text.startsWith("VFNode: <VFNode: 0x")) << text.toStdString();
    EXPECT_TRUE(text.contains("\t\t\t\n\tcontent: root\t\t\t\n\tchildren: (\n    VFNode: ")) << text.toStdString();
    // A leaf prints an empty pair of parentheses; the second closing one ends the root's list.
    EXPECT_TRUE(text.contains("content: leaf\t\t\t\n\tchildren: (\n)\n)")) << text.toStdString();
}
