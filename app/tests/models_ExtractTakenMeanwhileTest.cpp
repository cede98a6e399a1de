// Many items at the top of a request are written straight into the
// destination, beside the user's own items. A name that someone else takes
// there while the request runs (a file, a folder, a link) is never replaced,
// entered or removed unasked: it is asked about as the hidden folder's items
// are, or, where the document numbers names, its item takes a free one, and a
// cancelled request takes back only what it made. Every family that writes so.
#include "HCDmgDiskModel.h"
#include "RarTestUtil.h"
#include "models_DmgSupport.h"
#include "models_ExtractSupport.h"
#include "models_FamilySupport.h"
#include "models_SitSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace halcyon::test;
using namespace halcyon::test::extracting;

namespace {

constexpr int kFlatItems = 300;
constexpr int kBigSize = 1 << 20;
// The names the user takes while the request runs, in the order the
// questions come.
const QStringList kTaken{"vdir", "victim.txt", "vlink", "vout"};

// The archive's items, in this order: a large file first, so that bytes are
// done well before the rest; many small ones; a file, two folders with a
// file each and a link (a file where the family has no links) of the taken
// names.
const char* kMakeArchives = R"PY(
import io, sys, tarfile, zipfile
out = sys.argv[1]
big = bytes(range(256)) * 4096
items = [('a-big.bin', big)] + [('f%03d.txt' % i, b'%d' % i) for i in range(300)]
items += [('victim.txt', b'archive victim'), ('vdir/', b''), ('vdir/inner.txt', b'inner'),
          ('vout/', b''), ('vout/inner.txt', b'inner')]

with zipfile.ZipFile(out + '/flat.zip', 'w') as z:
    for name, data in items:
        info = zipfile.ZipInfo(name, date_time=(2022, 3, 4, 5, 6, 8))
        info.external_attr = ((0o40755 << 16) | 0x10) if name.endswith('/') else (0o100644 << 16)
        z.writestr(info, data)
    link = zipfile.ZipInfo('vlink', date_time=(2022, 3, 4, 5, 6, 8))
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, b'f000.txt')

with tarfile.open(out + '/flat.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    for name, data in items:
        i = tarfile.TarInfo(name.rstrip('/'))
        i.mtime = 1600000000
        if name.endswith('/'):
            i.type, i.mode = tarfile.DIRTYPE, 0o755
        else:
            i.size, i.mode = len(data), 0o644
        t.addfile(i, io.BytesIO(data))
    link = tarfile.TarInfo('vlink')
    link.type, link.linkname, link.mtime = tarfile.SYMTYPE, 'f000.txt', 1600000000
    t.addfile(link)
)PY";

std::string bigData()
{
    std::string data;
    data.reserve(kBigSize);
    for (int i = 0; i < kBigSize; ++i)
        data += char(i & 0xff);
    return data;
}

std::string flatRar()
{
    using rartest::Rar5Item;
    std::vector<Rar5Item> items;
    auto add = [&](const std::string& name, const std::string& data, Rar5Item::Kind kind = Rar5Item::Kind::File) {
        Rar5Item item;
        item.name = name;
        item.data = data;
        item.kind = kind;
        item.mode = kind == Rar5Item::Kind::Folder ? 0755 : 0644;
        items.push_back(item);
    };
    add("a-big.bin", bigData());
    for (int i = 0; i < kFlatItems; ++i)
        add(flatName(i).toStdString(), std::to_string(i));
    add("victim.txt", "archive victim");
    add("vdir", "", Rar5Item::Kind::Folder);
    add("vdir/inner.txt", "inner");
    add("vout", "", Rar5Item::Kind::Folder);
    add("vout/inner.txt", "inner");
    add("vlink", "f000.txt", Rar5Item::Kind::Symlink);
    return rartest::BuildRar5(items);
}

std::string flatStuffIt()
{
    sit::SitBuilder builder;
    builder.file({"a-big.bin", bigData(), ""});
    for (int i = 0; i < kFlatItems; ++i)
        builder.file({flatName(i).toStdString(), std::to_string(i), ""});
    builder.file({"victim.txt", "archive victim", ""});
    builder.folder("vdir").file({"inner.txt", "inner", ""}).endFolder();
    builder.folder("vout").file({"inner.txt", "inner", ""}).endFolder();
    builder.file({"vlink", "no links here", ""});
    return builder.bytes();
}

void makeImageSource(const QString& root)
{
    writeBytes(root + "/a-big.bin", QByteArray::fromStdString(bigData()));
    for (int i = 0; i < kFlatItems; ++i)
        writeBytes(root + u'/' + flatName(i), QByteArray::number(i));
    writeBytes(root + "/victim.txt", "archive victim");
    writeBytes(root + "/vdir/inner.txt", "inner");
    writeBytes(root + "/vout/inner.txt", "inner");
    ::symlink("f000.txt", QFile::encodeName(root + "/vlink").constData());
}

struct Case {
    Family family;
    bool cancel;
    bool numbered;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(familyName(info.param.family)) + (info.param.cancel ? "Cancelled" : "Finished") + (info.param.numbered ? "Numbered" : "");
}

class ExtractTakenMeanwhileTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // The trash of a home of the test's own, on the file system of its
        // temporary folders.
        environment.set("HOME", home.path());
        environment.set("XDG_DATA_HOME", home.path() + "/data");
        destination = home.path() + "/out";
        QDir().mkpath(destination);
        writeBytes(destination + "/keep.txt", "keep");
        writeBytes(home.path() + "/outside.txt", "outside");
        QDir().mkpath(home.path() + "/outside");
    }

    // The archive of the family.
    QString archiveOf(Family family)
    {
        const QString folder = home.path();
        switch (family) {
        case Family::Zip:
        case Family::Tar: {
            // Made once for every case.
            static const TempFolder made;
            static const bool ready = makeArchives(made, kMakeArchives);
            if (!ready)
                ADD_FAILURE() << "python3 cannot make the test archives";
            return qpath(made.file(family == Family::Zip ? "flat.zip" : "flat.tar"));
        }
        case Family::Rar:
            writeFile((folder + "/flat.rar").toStdString(), flatRar());
            return folder + "/flat.rar";
        case Family::StuffIt:
            writeFile((folder + "/flat.sit").toStdString(), flatStuffIt());
            return folder + "/flat.sit";
        case Family::IsoImage:
        case Family::WorkingImage: {
            const QString source = folder + "/source";
            makeImageSource(source);
            return imageOf(family, source, folder + "/flat");
        }
        }
        return {};
    }

    // What the user makes while the request runs: a file, a folder with a
    // file, and links that lead out of the destination, to a file and to a
    // folder.
    void takeNames()
    {
        for (const QString& name : kTaken)
            EXPECT_EQ(lstatOf(destination + u'/' + name).st_mode, 0u) << name.toStdString() << " came first";
        writeBytes(destination + "/victim.txt", "mine");
        writeBytes(destination + "/vdir/own.txt", "own");
        EXPECT_EQ(::symlink("../outside.txt", QFile::encodeName(destination + "/vlink").constData()), 0);
        EXPECT_EQ(::symlink("../outside", QFile::encodeName(destination + "/vout").constData()), 0);
    }

    std::string contents(const QString& relative) const
    {
        return fileBytes(destination + u'/' + relative).toStdString();
    }
    std::string treeBelow(const QString& relative = {}) const
    {
        return treeOf(relative.isEmpty() ? destination : destination + u'/' + relative).join(' ').toStdString();
    }

    void expectTheUsersItems(bool victimKept)
    {
        EXPECT_EQ(contents("keep.txt"), "keep");
        EXPECT_EQ(contents("victim.txt"), victimKept ? "mine" : "archive victim");
        EXPECT_EQ(treeBelow("vdir"), "own.txt");
        EXPECT_EQ(linkTarget(destination + "/vlink").toStdString(), "../outside.txt");
        EXPECT_EQ(fileBytes(home.path() + "/outside.txt").toStdString(), "outside");
        EXPECT_EQ(linkTarget(destination + "/vout").toStdString(), "../outside");
        EXPECT_TRUE(treeOf(home.path() + "/outside").isEmpty());
    }

    IsolatedHome home;
    Environment environment;
    QString destination;
};

TEST_P(ExtractTakenMeanwhileTest, NamesTakenWhileItRunsAreAskedAboutAndNeverTakenBack)
{
    const auto [family, cancel, numbered] = GetParam();
    const bool image = family == Family::IsoImage || family == Family::WorkingImage;
    if (image && (!haveCommand("genisoimage") || !haveCommand("xorriso")))
        GTEST_SKIP() << "genisoimage or xorriso is missing";
    const QString archive = archiveOf(family);
    ASSERT_FALSE(archive.isEmpty());

    std::unique_ptr<HCDocument> document;
    std::function<void()> poll;
    std::atomic<bool> taken{false};
    QStringList seenWhenTaken;
    auto onPoll = [&] {
        HCDiskModel* disk = document->diskModel();
        if (!taken && disk && disk->bytesDone() > 0) {
            taken = true;
            seenWhenTaken = QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            takeNames();
        } else if (taken && cancel && !document->HCDocument::isCancelling()
                   && !QDir(destination).entryList({".Halcyon-*"}, QDir::Dirs | QDir::Hidden).isEmpty()) {
            document->setCancelling(true);
        }
    };
    document = openHooked(family, archive, &poll,
                          numbered ? HCModelDocument::NameClash::Number : HCModelDocument::NameClash::Ask);
    ASSERT_TRUE(document);
    poll = onPoll;
    HCTreeModel* tree = document->treeModel();
    // The second question is answered yes: that item replaces the user's,
    // which goes to the trash, as from the hidden folder.
    QuestionWatch watch(tree, document->diskModel(), {false, true, false, false});
    const QList<VFNodePtr> all = tree->root()->children();
    ASSERT_GT(all.size(), 256);
    runOnWorker([&] { tree->extractNodesToDestination(all, destination); });
    poll = nullptr;

    ASSERT_TRUE(taken) << "the names were never taken while the request ran";
    // Written in place: no hidden folder when the names were taken.
    EXPECT_TRUE(seenWhenTaken.contains("a-big.bin")) << seenWhenTaken.join(' ').toStdString();
    EXPECT_TRUE(watch.errors.isEmpty()) << watch.errors.join('\n').toStdString();
    EXPECT_TRUE(watch.warnings.isEmpty()) << watch.warnings.join('\n').toStdString();
    const QStringList after = treeOf(destination);
    for (const QString& item : after)
        EXPECT_FALSE(item.startsWith(".Halcyon-") || item.startsWith(".rar")) << item.toStdString();

    if (cancel) {
        EXPECT_TRUE(watch.questions.isEmpty()) << watch.questions.join('\n').toStdString();
        expectTheUsersItems(true);
        EXPECT_EQ(treeBelow(), "keep.txt vdir vdir/own.txt victim.txt vlink vout");
        EXPECT_FALSE(document->isCancelling());
    } else if (numbered) {
        EXPECT_TRUE(watch.questions.isEmpty()) << watch.questions.join('\n').toStdString();
        expectTheUsersItems(true);
        EXPECT_EQ(contents("victim 2.txt"), "archive victim");
        EXPECT_EQ(treeBelow("vdir 2"), "inner.txt");
        EXPECT_EQ(linkTarget(destination + "/vlink 2").toStdString(), "f000.txt");
        EXPECT_EQ(treeBelow("vout 2"), "inner.txt");
        EXPECT_EQ(after.size(), 1 + 1 + kFlatItems + 5 + 6);
    } else {
        ASSERT_EQ(watch.questions.size(), kTaken.size()) << watch.questions.join('\n').toStdString();
        for (qsizetype i = 0; i < kTaken.size(); ++i)
            EXPECT_TRUE(watch.questions[i].contains('"' + kTaken[i] + '"')) << watch.questions[i].toStdString();
        expectTheUsersItems(false);
        EXPECT_EQ(fileBytes(home.path() + "/data/Trash/files/victim.txt").toStdString(), "mine");
        // Everything else of the archive is out, under its own names.
        EXPECT_EQ(QFileInfo(destination + "/a-big.bin").size(), kBigSize);
        for (int i = 0; i < kFlatItems; ++i)
            EXPECT_EQ(contents(flatName(i)), std::to_string(i));
        EXPECT_EQ(after.size(), 1 + 1 + kFlatItems + 5);
    }
    if (image)
        closeDocument(*document);
}

INSTANTIATE_TEST_SUITE_P(
    Families, ExtractTakenMeanwhileTest,
    ::testing::Values(Case{Family::Zip, false, false}, Case{Family::Zip, true, false}, Case{Family::Zip, false, true},
                      Case{Family::Tar, false, false}, Case{Family::Tar, true, false}, Case{Family::Tar, false, true},
                      Case{Family::StuffIt, false, false}, Case{Family::StuffIt, true, false},
                      Case{Family::Rar, false, false}, Case{Family::Rar, true, false}, Case{Family::Rar, false, true},
                      Case{Family::IsoImage, false, false}, Case{Family::IsoImage, true, false},
                      Case{Family::WorkingImage, false, false}, Case{Family::WorkingImage, true, false}),
    caseName);

}  // namespace
