// Every family writes its items through one layer, at every depth, whether
// the request goes through its hidden folder or straight into the
// destination, finished or cancelled: a file the user makes inside a folder
// the run made is kept (asked about, never replaced unasked), a folder the
// run made and the user swapped for a link gets nothing written through the
// link and the link stays after a cancel, a link reached through another link
// the archive made is refused and named, and a cancel takes back only what
// the run made.
#include "HCDmgDiskModel.h"
#include "HCSingleFileCoder.h"
#include "RarTestUtil.h"
#include "models_DmgSupport.h"
#include "models_ExtractSupport.h"
#include "models_FamilySupport.h"
#include "models_SitSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <zlib.h>

using namespace halcyon::test;
using namespace halcyon::test::extracting;

namespace {

constexpr int kFlatItems = 300;

enum class Way { Hidden, Direct };

bool hasLinks(Family family)
{
    return family != Family::StuffIt;
}

// The items, in this order: "s1" is swapped for the user's link once its
// first file is out, "s2" gets the user's "victim.txt" once its first file
// is out; "chain/d" leads up to the top, so "e" through it would lead above.
// Flat files at the top, where asked, make the request write straight in.
const char* kMakeArchives = R"PY(
import io, sys, tarfile, zipfile
out, flat = sys.argv[1], int(sys.argv[2])
items = [('s1/', b''), ('s1/a.txt', b'a1'), ('s1/z.txt', b'z1'), ('s2/', b''), ('s2/a.txt', b'a2'),
         ('s2/victim.txt', b'archive victim'), ('chain/', b'')]
items += [('f%03d.txt' % i, b'%d' % i) for i in range(flat)]
links = [('chain/d', '..'), ('e', 'chain/d/..')]

with zipfile.ZipFile(out + '/layer.zip', 'w') as z:
    for name, data in items:
        info = zipfile.ZipInfo(name, date_time=(2022, 3, 4, 5, 6, 8))
        info.external_attr = ((0o40755 << 16) | 0x10) if name.endswith('/') else (0o100644 << 16)
        z.writestr(info, data)
    for name, target in links:
        link = zipfile.ZipInfo(name, date_time=(2022, 3, 4, 5, 6, 8))
        link.create_system = 3
        link.external_attr = 0o120777 << 16
        z.writestr(link, target.encode())

with tarfile.open(out + '/layer.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    for name, data in items:
        i = tarfile.TarInfo(name.rstrip('/'))
        i.mtime = 1600000000
        if name.endswith('/'):
            i.type, i.mode = tarfile.DIRTYPE, 0o755
        else:
            i.size, i.mode = len(data), 0o644
        t.addfile(i, io.BytesIO(data))
    for name, target in links:
        link = tarfile.TarInfo(name)
        link.type, link.linkname, link.mtime = tarfile.SYMTYPE, target, 1600000000
        t.addfile(link)
)PY";

std::string layerRar(int flat)
{
    using rartest::Rar5Item;
    std::vector<Rar5Item> items;
    auto add = [&](const std::string& name, const std::string& data, Rar5Item::Kind kind = Rar5Item::Kind::File) {
        Rar5Item item;
        item.name = name;
        item.data = data;
        item.kind = kind;
        item.mode = kind == Rar5Item::Kind::Folder ? 0755 : kind == Rar5Item::Kind::Symlink ? 0777 : 0644;
        items.push_back(item);
    };
    add("s1", "", Rar5Item::Kind::Folder);
    add("s1/a.txt", "a1");
    add("s1/z.txt", "z1");
    add("s2", "", Rar5Item::Kind::Folder);
    add("s2/a.txt", "a2");
    add("s2/victim.txt", "archive victim");
    add("chain", "", Rar5Item::Kind::Folder);
    for (int i = 0; i < flat; ++i)
        add(flatName(i).toStdString(), std::to_string(i));
    add("chain/d", "..", Rar5Item::Kind::Symlink);
    add("e", "chain/d/..", Rar5Item::Kind::Symlink);
    return rartest::BuildRar5(items);
}

std::string layerStuffIt(int flat)
{
    sit::SitBuilder builder;
    builder.folder("s1").file({"a.txt", "a1", ""}).file({"z.txt", "z1", ""}).endFolder();
    builder.folder("s2").file({"a.txt", "a2", ""}).file({"victim.txt", "archive victim", ""}).endFolder();
    for (int i = 0; i < flat; ++i)
        builder.file({flatName(i).toStdString(), std::to_string(i), ""});
    return builder.bytes();
}

void makeImageSource(const QString& root, int flat)
{
    writeBytes(root + "/s1/a.txt", "a1");
    writeBytes(root + "/s1/z.txt", "z1");
    writeBytes(root + "/s2/a.txt", "a2");
    writeBytes(root + "/s2/victim.txt", "archive victim");
    QDir().mkpath(root + "/chain");
    ::symlink("..", QFile::encodeName(root + "/chain/d").constData());
    ::symlink("chain/d/..", QFile::encodeName(root + "/e").constData());
    for (int i = 0; i < flat; ++i)
        writeBytes(root + u'/' + flatName(i), QByteArray::number(i));
}

struct Case {
    Family family;
    Way way;
    bool cancel;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(familyName(info.param.family)) + (info.param.way == Way::Direct ? "Direct" : "Hidden")
           + (info.param.cancel ? "Cancelled" : "Finished");
}

class ExtractLayerTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        environment.set("HOME", home.path());
        environment.set("XDG_DATA_HOME", home.path() + "/data");
        destination = home.path() + "/out";
        outside = home.path() + "/outside";
        QDir().mkpath(destination);
        QDir().mkpath(outside);
        writeBytes(destination + "/keep.txt", "keep");
    }

    QString archiveOf(Family family, int flat)
    {
        const QString folder = home.path();
        switch (family) {
        case Family::Zip:
        case Family::Tar: {
            const TempFolder& made = flat ? m_flatArchives : m_archives;
            if (!QFileInfo::exists(qpath(made.file("layer.zip")))) {
                writeFile(made.file("make.py"), kMakeArchives);
                EXPECT_EQ(runCommand({"python3", "make.py", made.path(), std::to_string(flat)}, made.path()).status, 0);
            }
            return qpath(made.file(family == Family::Zip ? "layer.zip" : "layer.tar"));
        }
        case Family::Rar:
            writeFile((folder + "/layer.rar").toStdString(), layerRar(flat));
            return folder + "/layer.rar";
        case Family::StuffIt:
            writeFile((folder + "/layer.sit").toStdString(), layerStuffIt(flat));
            return folder + "/layer.sit";
        case Family::IsoImage:
        case Family::WorkingImage: {
            const QString source = folder + "/source";
            makeImageSource(source, flat);
            return imageOf(family, source, folder + "/layer");
        }
        }
        return {};
    }

    // The folder the run writes in: the destination, or its hidden folder.
    QString runFolderHolding(const QString& relative) const
    {
        if (QFileInfo::exists(destination + u'/' + relative))
            return destination;
        for (const QString& hidden : QDir(destination).entryList({".Halcyon-*"}, QDir::Dirs | QDir::Hidden))
            if (QFileInfo::exists(destination + u'/' + hidden + u'/' + relative))
                return destination + u'/' + hidden;
        return {};
    }

    // What the user does while the request runs, each once the run has made
    // the folder it touches: "s1" moved away and a link to a folder outside
    // put in its place; a file of their own put into "s2".
    void actOnTheRunsFolders()
    {
        if (!swapped) {
            const QString root = runFolderHolding("s1/a.txt");
            if (!root.isEmpty()) {
                swapped = true;
                swappedIn = root;
                EXPECT_TRUE(QDir().rename(root + "/s1", home.path() + "/moved-s1"));
                EXPECT_EQ(::symlink("../outside", QFile::encodeName(root + "/s1").constData()), 0);
            }
        }
        if (!victimMade) {
            const QString root = runFolderHolding("s2/a.txt");
            if (!root.isEmpty()) {
                victimMade = true;
                writeBytes(root + "/s2/victim.txt", "mine");
            }
        }
    }

    // Every file and link below the destination, with what it holds.
    QStringList filesBelow(const QString& folder) const
    {
        QStringList found;
        for (const QString& item : treeOf(folder)) {
            const QString path = folder + u'/' + item;
            const struct stat st = lstatOf(path);
            if (S_ISLNK(st.st_mode))
                found << item + " -> " + linkTarget(path);
            else if (S_ISREG(st.st_mode))
                found << item + " = " + QString::fromUtf8(fileBytes(path));
        }
        return found;
    }

    IsolatedHome home;
    Environment environment;
    TempFolder m_archives, m_flatArchives;
    QString destination, outside;
    bool swapped = false, victimMade = false;
    QString swappedIn;
};

TEST_P(ExtractLayerTest, ItemsMadeMeanwhileAreKeptAndNothingGoesThroughTheUsersLink)
{
    const auto [family, way, cancel] = GetParam();
    const bool image = family == Family::IsoImage || family == Family::WorkingImage;
    if (image && (!haveCommand("genisoimage") || !haveCommand("xorriso")))
        GTEST_SKIP() << "genisoimage or xorriso is missing";
    const QString archive = archiveOf(family, way == Way::Direct ? kFlatItems : 0);
    ASSERT_FALSE(archive.isEmpty());

    std::unique_ptr<HCDocument> document;
    std::function<void()> poll;
    bool cancelAsked = false;
    auto onPoll = [&] {
        actOnTheRunsFolders();
        if (cancel && swapped && victimMade && !cancelAsked) {
            cancelAsked = true;
            document->setCancelling(true);
        }
    };
    document = openHooked(family, archive, &poll);
    ASSERT_TRUE(document);
    poll = onPoll;
    HCTreeModel* tree = document->treeModel();
    QuestionWatch watch(tree, document->diskModel());
    const QList<VFNodePtr> all = tree->root()->children();
    runOnWorker([&] { tree->extractNodesToDestination(all, destination); });
    poll = nullptr;

    ASSERT_TRUE(swapped && victimMade) << "the user never acted while the request ran";
    EXPECT_TRUE(watch.errors.isEmpty()) << watch.errors.join('\n').toStdString();
    // Nothing reached the folder the user's link leads to.
    EXPECT_TRUE(treeOf(outside).isEmpty()) << treeOf(outside).join(' ').toStdString();
    const QStringList files = filesBelow(destination);
    if (cancel) {
        EXPECT_TRUE(watch.questions.isEmpty()) << watch.questions.join('\n').toStdString();
        // Only the user's own items stay: where they put them, or, where
        // that was the run's hidden folder, beside it in the destination.
        QStringList expected{"keep.txt = keep", "s1 -> ../outside", "s2/victim.txt = mine"};
        expected.sort();
        EXPECT_EQ(files, expected);
        EXPECT_FALSE(document->isCancelling());
    } else {
        EXPECT_TRUE(files.contains("s1 -> ../outside")) << files.join('\n').toStdString();
        EXPECT_TRUE(files.contains("s2/victim.txt = mine")) << files.join('\n').toStdString();
        EXPECT_TRUE(files.contains("s2/a.txt = a2")) << files.join('\n').toStdString();
        // Asked about, with the folder it lies in, answered no: the user's file stays.
        EXPECT_TRUE(std::any_of(watch.questions.cbegin(), watch.questions.cend(),
                                [](const QString& q) {
                                    return q.contains("\"victim.txt\"") && q.contains("in the folder \"s2\"");
                                }))
            << watch.questions.join('\n').toStdString();
        for (const QString& question : watch.questions)
            EXPECT_TRUE(question.contains("\"victim.txt\"") || question.contains("\"s1\"")) << question.toStdString();
        for (int i = 0; way == Way::Direct && i < kFlatItems; i += 37)
            EXPECT_TRUE(files.contains(flatName(i) + " = " + QString::number(i))) << flatName(i).toStdString();
        if (hasLinks(family)) {
            EXPECT_TRUE(files.contains("chain/d -> ..")) << files.join('\n').toStdString();
            EXPECT_FALSE(QFileInfo(destination + "/e").isSymLink());
            const QString warning = watch.warnings.join('\n');
            const qsizetype outsideAt = warning.indexOf("would have been written outside the destination folder");
            ASSERT_GE(outsideAt, 0) << warning.toStdString();
            EXPECT_TRUE(warning.mid(outsideAt).section("\n\n", 0, 0).contains(QRegularExpression("[: ,]e($|,)")))
                << warning.toStdString();
        }
        // Nothing of the request stays hidden.
        for (const QString& item : QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            EXPECT_FALSE(item.startsWith(".Halcyon-") || item.startsWith(".rar")) << item.toStdString();
    }
    if (image)
        closeDocument(*document);
}

std::vector<Case> everyCase()
{
    std::vector<Case> cases;
    for (Family family : {Family::Zip, Family::Tar, Family::StuffIt, Family::Rar, Family::IsoImage, Family::WorkingImage})
        for (Way way : {Way::Hidden, Way::Direct})
            for (bool cancel : {false, true})
                cases.push_back({family, way, cancel});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Families, ExtractLayerTest, ::testing::ValuesIn(everyCase()), caseName);

// While a large file of a tar or ZIP archive is written, the user puts a
// file of their own at its name, or a second name of a file outside; the
// cancel that follows takes back only what the run made: the user's item
// stays (beside the hidden folder where the run wrote in one), and the
// outside file keeps both its names. Where the user does nothing, the
// unfinished file goes.
enum class UserPuts { Nothing, File, LinkToOutside };
struct CancelCase {
    Family family;
    Way way;
    UserPuts puts;
};

// "big.bin" last in a tar, first in a ZIP (deflated, written in several
// blocks); the flat files, where asked for, make the request write straight
// into the destination.
const char* kMakeCancelArchive = R"PY(
import io, sys, tarfile, zipfile
out, flat = sys.argv[1], int(sys.argv[2])
items = [('f%03d.txt' % i, b'%d' % i) for i in range(flat)]
if out.endswith('.tar'):
    with tarfile.open(out, 'w', format=tarfile.GNU_FORMAT) as t:
        for name, data in items + [('big.bin', bytes(3 << 20))]:
            i = tarfile.TarInfo(name)
            i.size, i.mode, i.mtime = len(data), 0o644, 1600000000
            t.addfile(i, io.BytesIO(data))
else:
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in [('big.bin', bytes(range(256)) * 4096)] + items:
            z.writestr(name, data)
)PY";

class CancelWhileWritingTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelWhileWritingTest, TheUsersItemAtTheUnfinishedFilesNameStays)
{
    const auto [family, way, puts] = GetParam();
    const bool linkToOutside = puts == UserPuts::LinkToOutside;
    IsolatedHome home;
    Environment environment;
    environment.set("HOME", home.path());
    environment.set("XDG_DATA_HOME", home.path() + "/data");
    const QString destination = home.path() + "/out";
    QDir().mkpath(destination);
    writeBytes(destination + "/keep.txt", "keep");
    const QString outside = home.path() + "/outside.bin";
    writeBytes(outside, "outside");
    TempFolder made;
    writeFile(made.file("make.py"), kMakeCancelArchive);
    const std::string archive = made.file(family == Family::Tar ? "big.tar" : "big.zip");
    ASSERT_EQ(runCommand({"python3", made.file("make.py"), archive, way == Way::Direct ? "300" : "0"}).status, 0);

    std::unique_ptr<HCDocument> document;
    std::function<void()> poll;
    // Polled from the worker and from the thread that writes the file.
    std::mutex acting;
    bool acted = false;
    document = openHooked(family, qpath(archive), &poll);
    ASSERT_TRUE(document);
    poll = [&] {
        const std::lock_guard<std::mutex> guard(acting);
        if (acted)
            return;
        QString item;
        for (const QString& folder : treeOf(destination))
            if (folder == "big.bin" || folder.endsWith("/big.bin"))
                item = destination + u'/' + folder;
        // A ZIP file is acted on once its first block is written.
        if (item.isEmpty() || (family == Family::Zip && lstatOf(item).st_size == 0))
            return;
        acted = true;
        if (puts == UserPuts::Nothing) {
            document->setCancelling(true);
            return;
        }
        const QByteArray native = QFile::encodeName(item);
        EXPECT_EQ(::unlink(native.constData()), 0);
        if (linkToOutside)
            EXPECT_EQ(::link(QFile::encodeName(outside).constData(), native.constData()), 0);
        else
            writeBytes(item, "mine");
        document->setCancelling(true);
    };
    HCTreeModel* tree = document->treeModel();
    QuestionWatch watch(tree, document->diskModel());
    const QList<VFNodePtr> all = tree->root()->children();
    runOnWorker([&] { tree->extractNodesToDestination(all, destination); });
    poll = nullptr;

    ASSERT_TRUE(acted) << "the user never acted while the file was written";
    EXPECT_TRUE(watch.errors.isEmpty()) << watch.errors.join('\n').toStdString();
    if (puts == UserPuts::Nothing) {
        EXPECT_EQ(treeOf(destination).join(u' ').toStdString(), "keep.txt");
        return;
    }
    EXPECT_EQ(treeOf(destination).join(u' ').toStdString(), "big.bin keep.txt");
    if (linkToOutside) {
        EXPECT_EQ(lstatOf(outside).st_nlink, 2u);
        EXPECT_EQ(lstatOf(destination + "/big.bin").st_ino, lstatOf(outside).st_ino);
        EXPECT_EQ(fileBytes(outside), "outside");
    } else {
        EXPECT_TRUE(fileBytes(destination + "/big.bin") == "mine") << "the user's file is gone";
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelWhileWritingTest,
                         ::testing::ValuesIn([] {
                             std::vector<CancelCase> cases;
                             for (const Family family : {Family::Tar, Family::Zip})
                                 for (const Way way : {Way::Hidden, Way::Direct})
                                     for (const UserPuts puts : {UserPuts::File, UserPuts::LinkToOutside, UserPuts::Nothing})
                                         cases.push_back({family, way, puts});
                             return cases;
                         }()),
                         [](const ::testing::TestParamInfo<CancelCase>& info) {
                             const UserPuts puts = info.param.puts;
                             return std::string(info.param.family == Family::Tar ? "Tar" : "Zip")
                                    + (info.param.way == Way::Direct ? "Direct" : "Hidden")
                                    + (puts == UserPuts::Nothing ? "Nothing"
                                       : puts == UserPuts::File  ? "UsersFile"
                                                                 : "LinkToOutside");
                         });

// A single compressed file: the one item is its output, and a cancel takes
// back that output only where it still stands, never a file the user put
// under its name meanwhile.
TEST(ExtractLayerSingleFileTest, ACancelTakesBackOnlyTheOutputItMade)
{
    TempFolder folder;
    const std::string source = folder.file("big.txt.gz");
    {
        gzFile out = gzopen(source.c_str(), "wb1");
        ASSERT_NE(out, nullptr);
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 4; ++i)
            gzwrite(out, block.data(), unsigned(block.size()));
        gzclose(out);
    }
    const QString out = qpath(folder.file("out"));
    QDir().mkpath(out);
    HCSingleFileCoder coder(HCSingleFileCoder::kGzip, 6);
    int blocks = 0;
    coder.setCancelTest([&] {
        if (++blocks < 3)
            return false;
        // The user deletes the output and puts a file of their own there.
        QFile::remove(out + "/big.txt");
        writeBytes(out + "/big.txt", "mine");
        return true;
    });
    EXPECT_EQ(coder.decompress(qpath(source), out).outcome, HCSingleFileCoder::Outcome::Cancelled);
    EXPECT_EQ(fileBytes(out + "/big.txt"), "mine");
    EXPECT_EQ(treeOf(out), QStringList{"big.txt"});
}

}  // namespace
