#pragma once
// Helpers of the model and document tests: documents that open without an
// open window and remember what they told the user, and a look at the tree.

#include "HCDiskModel.h"
#include "HCDocument.h"
#include "HCTreeModel.h"
#include "TestSupport.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace halcyon::test {

class QuietDocument : public HCDocument {
public:
    int openWindowsShown = 0;
    QStringList failures;

    bool open(const QString& path, const QString& type = HCZipArchiveType)
    {
        setFileName(path);
        setFileType(type);
        return readFromFile(path, type);
    }

protected:
    void showOpenWindow(const QString&) override { ++openWindowsShown; }
    void closeOpenWindow() override {}
    void presentOpenFailure(const QString& path) override { failures << path; }
};

inline HCEntryRecord* recordAt(const HCTreeModel* tree, const QString& fullName)
{
    return HCRecord(tree->nodeForFullName(fullName));
}

// Every full name of the tree but the root's, sorted.
inline QStringList fullNames(const HCTreeModel* tree)
{
    QStringList names = tree->nodes().keys();
    names.removeAll(QStringLiteral("/"));
    std::sort(names.begin(), names.end());
    return names;
}

inline QString qpath(const std::string& path)
{
    return QString::fromStdString(path);
}

}  // namespace halcyon::test
