// A ZIP request cancelled while a file is being written takes back only what
// it made: the item the user put where the unfinished file stood (a file of
// their own, or a second name of a file outside the destination) stays, in
// the hidden folder's way and in the direct way alike.
#include "models_DmgSupport.h"
#include "models_ExtractSupport.h"
#include "models_FamilySupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace halcyon::test;
using namespace halcyon::test::extracting;

namespace {

// "big.bin" first, a megabyte, written in several blocks; the flat files,
// where asked for, make the request write straight into the destination.
const char* kMakeArchives = R"PY(
import sys, zipfile
out = sys.argv[1]
for flat, name in ((0, 'hidden.zip'), (300, 'direct.zip')):
    with zipfile.ZipFile(out + '/' + name, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('big.bin', bytes(range(256)) * 4096)
        for i in range(flat):
            z.writestr('f%03d.txt' % i, b'%d' % i)
)PY";

struct Case {
    bool direct;
    bool link;
};

class ExtractZipCancelTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExtractZipCancelTest, TheUsersItemWhereTheUnfinishedFileStoodStays)
{
    const auto [direct, link] = GetParam();
    TempFolder archives;
    ASSERT_TRUE(makeArchives(archives, kMakeArchives));
    IsolatedHome home;
    const QString destination = home.path() + "/out";
    const QString outside = home.path() + "/outside.txt";
    QDir().mkpath(destination);
    writeBytes(outside, "outside");

    std::unique_ptr<HCDocument> document;
    std::function<void()> poll;
    bool replaced = false;
    auto onPoll = [&] {
        if (replaced)
            return;
        // The run's folder: the destination, or its hidden folder.
        QString unfinished = destination + "/big.bin";
        for (const QString& hidden : QDir(destination).entryList({".Halcyon-*"}, QDir::Dirs | QDir::Hidden))
            unfinished = destination + u'/' + hidden + "/big.bin";
        if (lstatOf(unfinished).st_size == 0)
            return;
        replaced = true;
        EXPECT_TRUE(QFile::remove(unfinished));
        if (link)
            EXPECT_EQ(::link(QFile::encodeName(outside).constData(), QFile::encodeName(unfinished).constData()), 0);
        else
            writeBytes(unfinished, "mine");
        document->setCancelling(true);
    };
    document = openHooked(Family::Zip, qpath(archives.file(direct ? "direct.zip" : "hidden.zip")), &poll);
    ASSERT_TRUE(document);
    poll = onPoll;
    HCTreeModel* tree = document->treeModel();
    QuestionWatch watch(tree, document->diskModel());
    const QList<VFNodePtr> all = tree->root()->children();
    runOnWorker([&] { tree->extractNodesToDestination(all, destination); });
    poll = nullptr;

    ASSERT_TRUE(replaced) << "the user never acted while big.bin was written";
    EXPECT_TRUE(watch.errors.isEmpty()) << watch.errors.join('\n').toStdString();
    EXPECT_EQ(treeOf(destination), QStringList{"big.bin"});
    EXPECT_EQ(fileBytes(destination + "/big.bin"), link ? "outside" : "mine");
    EXPECT_EQ(lstatOf(outside).st_nlink, link ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Ways, ExtractZipCancelTest,
                         ::testing::Values(Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.direct ? "Direct" : "Hidden")
                                    + (info.param.link ? "LinkToOutside" : "UsersFile");
                         });

}  // namespace
