#pragma once
// Helpers of the model and document tests: documents that open without an
// open window and remember what they told the user, and a look at the tree.

#include "HCDiskModel.h"
#include "HCDocument.h"
#include "HCFreeSpaceProbe.h"
#include "HCTreeModel.h"
#include "TestSupport.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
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

// While it lives, every extraction sees this much free space: whether it
// fits is the test's figure, not the free disk of the machine.
class FixedFreeSpace : public HCFreeSpaceProbe {
public:
    explicit FixedFreeSpace(quint64 bytes)
        : m_bytes(bytes)
    {
        install(this);
    }
    ~FixedFreeSpace() override { install(nullptr); }
    FixedFreeSpace(const FixedFreeSpace&) = delete;
    FixedFreeSpace& operator=(const FixedFreeSpace&) = delete;

    void set(quint64 bytes) { m_bytes = bytes; }
    std::optional<quint64> freeBytes(const QString&) const override { return m_bytes.load(); }

private:
    std::atomic<quint64> m_bytes;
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
