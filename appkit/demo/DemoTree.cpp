/*
 * Builds and searches a tree in which each node owns its children and points back to its parent.
 * Both builders start from an unnamed folder and grow it through addChild(), which sets the parent
 * link. nodeAtPath() goes down one path component at a time using child(), so siblings need
 * distinct names; addChild() does not check this, and callers taking names from outside test
 * child() first.
 */
#include "DemoTree.h"

#include <QStringList>

DemoNode* DemoNode::addChild(const QString& childName, bool isLeaf)
{
    auto node = std::make_unique<DemoNode>();
    node->name = childName;
    node->leaf = isLeaf;
    node->parent = this;
    children.push_back(std::move(node));
    // Stays valid as more children are added: the vector moves its unique_ptrs, not the nodes.
    return children.back().get();
}

DemoNode* DemoNode::child(const QString& childName) const
{
    for (const auto& node : children) {
        if (node->name == childName)
            return node.get();
    }
    return nullptr;
}

// Compares addresses, not names; -1 when the node is not a direct child.
int DemoNode::indexOf(const DemoNode* node) const
{
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i].get() == node)
            return int(i);
    }
    return -1;
}

namespace {
// Pads to two digits: "File", 1 and ".txt" give "File 01.txt", and 100 gives "File 100.txt".
QString numbered(const char* stem, int number, const char* suffix = "")
{
    return QStringLiteral("%1 %2%3").arg(QLatin1String(stem)).arg(number, 2, 10, QLatin1Char('0')).arg(QLatin1String(suffix));
}

void addFiles(DemoNode* folder, int count)
{
    for (int i = 1; i <= count; ++i)
        folder->addChild(numbered("File", i, ".txt"), true);
}
}  // namespace

// Subfolders come before files in each folder. The default arguments give 12 * (1 + 3 + 3 * 5 +
// 20) = 468 nodes below the root.
std::unique_ptr<DemoNode> makeDemoTree(int folders, int files, int subfolders, int subfolderFiles)
{
    auto root = std::make_unique<DemoNode>();
    root->leaf = false;
    for (int f = 1; f <= folders; ++f) {
        DemoNode* folder = root->addChild(numbered("Folder", f), false);
        for (int s = 1; s <= subfolders; ++s)
            addFiles(folder->addChild(numbered("Subfolder", s), false), subfolderFiles);
        addFiles(folder, files);
    }
    return root;
}

// Numbers start at 0 here, with six digits: "Entry 000000". `rows` must not be negative, as the
// cast for reserve() would make it huge.
std::unique_ptr<DemoNode> makeFlatTree(int rows)
{
    auto root = std::make_unique<DemoNode>();
    root->leaf = false;
    root->children.reserve(std::size_t(rows));
    for (int i = 0; i < rows; ++i)
        root->addChild(QStringLiteral("Entry %1").arg(i, 6, 10, QLatin1Char('0')), true);
    return root;
}

// Includes the node itself, so a leaf counts 1 and the default demo tree 469.
int countNodes(const DemoNode& node)
{
    int count = 1;
    for (const auto& child : node.children)
        count += countNodes(*child);
    return count;
}

DemoNode* nodeAtPath(DemoNode* root, const QString& path)
{
    DemoNode* node = root;
    // Empty parts are dropped, so "/" has no components and returns the root, and a trailing slash
    // makes no difference.
    for (const QString& component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        node = node ? node->child(component) : nullptr;
        if (!node)
            return nullptr;
    }
    return node;
}
