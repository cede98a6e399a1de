#pragma once
// A small in-memory folder tree for the demo and the tests.

#include <QString>

#include <memory>
#include <vector>

struct DemoNode {
    QString name;
    bool leaf = true;
    DemoNode* parent = nullptr;
    std::vector<std::unique_ptr<DemoNode>> children;

    DemoNode* addChild(const QString& childName, bool isLeaf);
    DemoNode* child(const QString& childName) const;
    int indexOf(const DemoNode* node) const;
};

// `folders` folders of `files` files and `subfolders` subfolders of
// `subfolderFiles` files each, named "Folder 01", "File 01.txt" and so on.
std::unique_ptr<DemoNode> makeDemoTree(int folders = 12, int files = 20, int subfolders = 3, int subfolderFiles = 5);
// A root with `rows` files directly under it.
std::unique_ptr<DemoNode> makeFlatTree(int rows);
int countNodes(const DemoNode& node);
// The node at a browser path ("/", "/Folder 01/File 02.txt"); null when absent.
DemoNode* nodeAtPath(DemoNode* root, const QString& path);
