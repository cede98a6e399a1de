// Names that Windows tools store in a DOS or ANSI code page, with their UTF-8
// form in an Info-ZIP Unicode path field beside them: listed, searched and
// extracted under the Unicode name, as unzip, 7z and bsdtar read them (a
// field that does not describe the stored name leaves that name); edits
// keep the field of every entry they leave alone, and renamed entries read
// under their new names in every peer.
#include "models_EditSupport.h"
#include "models_ExtractSupport.h"

#include "NotificationCenter.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

using namespace halcyon::test;
using namespace halcyon::test::extracting;

namespace {

const char* kMakeArchive = R"PY(
import struct, sys, zipfile, zlib
class RawName(zipfile.ZipInfo):
    def __init__(self, raw, mode):
        super().__init__(raw.decode('cp437'), date_time=(2021, 1, 2, 3, 4, 6))
        self.raw, self.external_attr = raw, mode << 16 | (0x10 if raw.endswith(b'/') else 0)
    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits & ~0x800
def unicode_path(name, checked):
    body = struct.pack('<BI', 1, zlib.crc32(checked)) + name.encode()
    return struct.pack('<HH', 0x7075, len(body)) + body
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for raw, name, data in ((b'\x80_for_Dollar.txt', '\u20ac_for_Dollar.txt', b'dollar'),
                            (b'\xc4\xe3\xba\xc3.txt', '\u4f60\u597d.txt', b'hello'),
                            (b'd\x82j\x85/', 'd\xe9j\xe0/', b''), (b'd\x82j\x85/vu.txt', 'd\xe9j\xe0/vu.txt', b'seen'),
                            (b'caf\xe9.txt', 'caf\xe9.txt', b'coffee')):
        i = RawName(raw, 0o40755 if raw.endswith(b'/') else 0o100644)
        i.extra = unicode_path(name, raw)
        z.writestr(i, data)
    # A field that does not describe the stored name is passed over.
    i = RawName(b'plain.txt', 0o100644)
    i.extra = unicode_path('\u4e03.txt', b'other bytes')
    z.writestr(i, b'plain')
)PY";

// The names a peer lists, sorted, folders with their "/".
QStringList peerNames(const std::vector<std::string>& command)
{
    const CommandResult result = runCommand(command);
    EXPECT_EQ(result.status, 0) << result.output;
    QStringList names;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) {
        // unzip says so of a field that does not describe its name.
        if (line.empty() || line.rfind("warning:", 0) == 0)
            continue;
        if (command.front() == "7z") {
            // "Path = NAME" lines of -slt, the archive's own first.
            if (line.rfind("Path = ", 0) != 0 || line.find('/') == 0)
                continue;
            line = line.substr(7);
        }
        names << QString::fromStdString(line);
    }
    names.sort();
    return names;
}

QStringList hits(HCTreeModel* tree, const QString& query)
{
    tree->updateSearchResults(nullptr);
    const HCTreeModel::SearchTicket ticket = tree->beginSearch();
    runOnWorker([&] { tree->searchForQuery(query, ticket); });
    QStringList names;
    for (const VFNodePtr& node : tree->searchResultNodes())
        names << HCRecord(node.get())->fullName();
    names.sort();
    return names;
}

class ZipUnicodePathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveCommand("unzip") || !haveCommand("7z") || !haveCommand("bsdtar"))
            GTEST_SKIP() << "unzip, 7z or bsdtar is missing";
        const CommandResult made = runCommand({"python3", "-c", kMakeArchive, archive});
        ASSERT_EQ(made.status, 0) << made.output;
    }
    TempFolder temp;
    const std::string archive = temp.file("windows.zip");
};

TEST_F(ZipUnicodePathTest, NamesAreListedSearchedAndExtractedAsPeersReadThem)
{
    const QStringList expected{u8"café.txt", u8"déjà", u8"déjà/vu.txt", "plain.txt", u8"€_for_Dollar.txt",
                               u8"你好.txt"};
    QStringList unzipped;
    for (const QString& name : peerNames({"unzip", "-Z1", archive}))
        unzipped << (name.endsWith(u'/') ? name.chopped(1) : name);
    EXPECT_EQ(unzipped, expected);

    Session session(qpath(archive));
    ASSERT_TRUE(session.opened);
    session.expectOpenWarning({});
    QStringList listed;
    for (const QString& name : fullNames(session.tree()))
        listed << name.mid(1);
    listed.sort();
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(hits(session.tree(), u8"你好"), QStringList{u8"/你好.txt"});
    EXPECT_EQ(hits(session.tree(), u8"CAFÉ"), QStringList{u8"/café.txt"});

    const QString ours = qpath(temp.file("ours"));
    const QString theirs = qpath(temp.file("theirs"));
    QDir().mkpath(ours);
    QDir().mkpath(theirs);
    session.extract(session.everything(), ours);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join('\n').toStdString();
    ASSERT_EQ(runCommand({"bsdtar", "-xf", archive, "-C", theirs.toStdString()}).status, 0);
    EXPECT_EQ(treeOf(ours), treeOf(theirs));
    for (const QString& path : treeOf(theirs))
        EXPECT_EQ(fileBytes(ours + u'/' + path), fileBytes(theirs + u'/' + path)) << path.toStdString();
    EXPECT_EQ(fileBytes(ours + QString(u8"/€_for_Dollar.txt")), "dollar");
}

TEST_F(ZipUnicodePathTest, EditsKeepTheFieldAndRenamedEntriesReadUnderTheirNewNames)
{
    {
        auto document = openZip(qpath(archive));
        ASSERT_TRUE(document);
        ModelWatcher watcher(*document);
        HCTreeModel* tree = document->treeModel();
        for (const QString& name : {QString(u8"/€_for_Dollar.txt"), QString(u8"/déjà"), QString(u8"/你好.txt")})
            ASSERT_NE(tree->nodeForFullName(name), nullptr) << name.toStdString();
        runOnWorker([&] { tree->renameNode(VFNodePtr(tree->nodeForFullName(u8"/€_for_Dollar.txt")), "euro.txt"); });
        runOnWorker([&] { tree->renameNode(VFNodePtr(tree->nodeForFullName(u8"/déjà")), "seen"); });
        remove(*document, {u8"/你好.txt"});
        writeFile(temp.file("added.txt"), "added\n");
        add(*document, {qpath(temp.file("added.txt"))});
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
    }
    unzipTests(qpath(archive));
    // Every peer reads the new names, and the name of the entry left alone
    // from its field: stored in code page 1252, it would read otherwise. (That
    // a renamed entry keeps no field the engine's tests show.)
    const QStringList expected{"added.txt", u8"café.txt", "euro.txt", "plain.txt", "seen/", "seen/vu.txt"};
    EXPECT_EQ(peerNames({"unzip", "-Z1", archive}), expected);
    EXPECT_EQ(peerNames({"bsdtar", "-tf", archive}), expected);
    EXPECT_EQ(peerNames({"7z", "l", "-ba", "-slt", archive}),
              QStringList({"added.txt", u8"café.txt", "euro.txt", "plain.txt", "seen", "seen/vu.txt"}));
    auto reopened = openZip(qpath(archive));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(fullNames(reopened->treeModel()),
              QStringList({"/added.txt", u8"/café.txt", "/euro.txt", "/plain.txt", "/seen", "/seen/vu.txt"}));
}

}  // namespace
