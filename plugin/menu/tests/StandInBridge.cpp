/*
 * Answers the menu side's calls with recorders and canned values instead of real archive work. A
 * test sets the fields of the one StandInBridge that instance() hands out, lets the menu run, and
 * then reads back what record() gathered in calls. The Is and Get functions only return answers
 * and leave no record, so calls holds just the requests to act. AddAndOpenDocument looks an
 * archive up in roots, or builds its listing when the path is in streamed, and raises
 * keyedDocuments, which ExtractNodeWithCommandID and DeleteKeyedDocuments set back to zero.
 */
#include "StandInBridge.h"

#include "HalcyonCMBridge.h"
#include "ListingAllowance.h"
#include "VFNodeContent.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QVariantMap>

namespace {

class StandInContent : public VFNodeContent {
public:
    explicit StandInContent(QVariantMap values) : m_values(std::move(values)) {}
    // QVariantMap is shared until written, so a later setValue on the clone leaves the original's
    // values alone.
    std::unique_ptr<VFNodeContent> clone() const override { return std::make_unique<StandInContent>(m_values); }
    QVariant value(const QString& key) const override { return m_values.value(key); }
    bool setValue(const QString& key, const QVariant& value) override
    {
        m_values.insert(key, value);
        return true;
    }
    QString archiveTypeName() const override { return QStringLiteral("StandIn"); }
    void encode(QDataStream&) const override {}

private:
    QVariantMap m_values;
};

// The log line leaves the type out and joins the paths with colons: two archives extracted with
// command 3 give the function name, 3 and "/a.zip:/b.zip", parted by tabs. Append mode keeps the
// lines of earlier calls.
void record(const QString& function, const QString& type = {}, const QStringList& paths = {}, qint64 number = 0)
{
    StandInBridge::instance().calls.append({function, type, paths, number});
    // Inside a host the calls are written out for the test that drives it.
    const QString log = qEnvironmentVariable("HALCYON_STANDIN_LOG");
    QFile file(log);
    if (!log.isEmpty() && file.open(QIODevice::Append)) {
        file.write(QStringLiteral("%1\t%2\t%3\n").arg(function).arg(number).arg(paths.join(QLatin1Char(':'))).toUtf8());
    }
}

}  // namespace

StandInBridge& StandInBridge::instance()
{
    static StandInBridge bridge;
    return bridge;
}

// Assigning over the object keeps its address, so references from instance() stay valid, while
// browseMenu and appInstalled return to true and the lists are emptied.
void StandInBridge::reset()
{
    *this = StandInBridge();
}

VFNodePtr standInNode(const QString& name, std::uint32_t commandID, bool leaf, bool invisible)
{
    // The type follows leaf alone, never the name: a leaf called "a.png" is still "txt".
    QVariantMap values{{QStringLiteral("HCName"), name},
                       {QStringLiteral("HCCommandID"), qulonglong(commandID)},
                       {QStringLiteral("HCLeaf"), leaf},
                       {QStringLiteral("HCInvisible"), invisible},
                       {QStringLiteral("HCFDType"), leaf ? QStringLiteral("txt") : QStringLiteral("directory")}};
    return VFNode::treeNodeWithContent(std::make_unique<StandInContent>(values));
}

extern "C" {

int InitializeCocoa() { record(QStringLiteral("InitializeCocoa")); return 0; }
int CheckForUpdates() { record(QStringLiteral("CheckForUpdates")); return 0; }
int ShowPreferences()
{
    // A panel that stays open, as a modal one would, until the test that
    // set HALCYON_STANDIN_HOLD creates that file.
    const QString hold = qEnvironmentVariable("HALCYON_STANDIN_HOLD");
    // Blocks the calling thread in steps of 20 ms and gives up after 600000 ms, so a test that
    // dies cannot hold the host forever. The call is recorded only after the wait.
    for (int waited = 0; !hold.isEmpty() && !QFileInfo::exists(hold) && waited < 600000; waited += 20)
        QThread::msleep(20);
    record(QStringLiteral("ShowPreferences"));
    return 0;
}
int OpenHelp() { record(QStringLiteral("OpenHelp")); return 0; }
void SaveDiskIcons() { record(QStringLiteral("SaveDiskIcons")); }
bool IsMenuIconsShown() { return StandInBridge::instance().menuIcons; }
bool IsInvisibleShown() { return StandInBridge::instance().invisibleShown; }
bool IsBrowseMenuShown() { return StandInBridge::instance().browseMenu; }
bool IsAppInstalled() { return StandInBridge::instance().appInstalled; }
QStringList GetRecentLocations() { return StandInBridge::instance().recent; }
QStringList GetFavoriteLocations() { return StandInBridge::instance().favorites; }

int AddDocumentAndArchive(const QString& type, const QStringList& paths)
{
    record(QStringLiteral("AddDocumentAndArchive"), type, paths);
    return 0;
}

int AddDocumentAndCompress(const QString& type, const QStringList& paths)
{
    record(QStringLiteral("AddDocumentAndCompress"), type, paths);
    return 0;
}

int AddDocumentsAndExtract(const QStringList& archives, std::int32_t commandID)
{
    record(QStringLiteral("AddDocumentsAndExtract"), {}, archives, commandID);
    return 0;
}

int OpenWithApp(const QStringList& archives)
{
    record(QStringLiteral("OpenWithApp"), {}, archives);
    return 0;
}

// The pointer belongs to the tree kept in roots, not to the caller. Opening a streamed path again
// replaces that tree. An unknown path is recorded too, but gives null and is not counted in
// keyedDocuments.
VFNode* AddAndOpenDocument(const QString& path)
{
    StandInBridge& bridge = StandInBridge::instance();
    record(QStringLiteral("AddAndOpenDocument"), {}, {path});
    if (bridge.streamed.contains(path)) {
        VFNodePtr root = standInNode(QStringLiteral("/"), 0, false);
        // A reference into the hash, so the loop counter is itself the published count. With 5000
        // entries and an allowance that first says stop at 1001, f0 to f1000 are made and
        // listedEntries holds 1001.
        qint64& made = bridge.listedEntries[path];
        for (made = 0; made < bridge.streamed.value(path) && !cm::ListingAllowance::shouldStop(made); ++made)
            root->addChild(standInNode(QStringLiteral("f%1").arg(made), std::uint32_t(10000000 + made), true));
        bridge.roots.insert(path, root);
    }
    const auto found = bridge.roots.find(path);
    if (found == bridge.roots.end())
        return nullptr;
    ++bridge.keyedDocuments;
    return found->get();
}

cm::MenuIcon GetIconForType(const QString& type)
{
    // The prefix shows which of the two icon functions was asked: type "zip" gives "type-zip",
    // while GetIconForFile starts its names with "file-".
    return {QStringLiteral("type-") + type, {}};
}

cm::MenuIcon GetIconForFile(const QString& path)
{
    return {QStringLiteral("file-") + path, {}};
}

int ExtractNodeWithCommandID(std::uint32_t commandID)
{
    record(QStringLiteral("ExtractNodeWithCommandID"), {}, {}, commandID);
    StandInBridge::instance().keyedDocuments = 0;
    return 0;
}

void DeleteKeyedDocuments()
{
    record(QStringLiteral("DeleteKeyedDocuments"));
    StandInBridge::instance().keyedDocuments = 0;
}

}  // extern "C"
