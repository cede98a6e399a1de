// Plug-in jobs on RAR archives: passwords are asked in the job view, again
// after a wrong one.
#include "jobs_Support.h"

#include "HCDocument.h"
#include "TestSupport.h"

#include <QDirIterator>

#include <gtest/gtest.h>

using namespace plugintest;

TEST(PlugInRarJobs, AWrongPasswordAsksAgainAndTheLockedEntriesComeOut)
{
    const std::string fixtures = halcyon::test::fixturesDir();
    Fixture f;
    QDir().mkpath(f.path("out"));
    hcm::HCDocument* document =
        f.newDocument(HCRarArchiveType, QString::fromStdString(fixtures) + "/rar/rar_encryption_data.rar");
    document->readAndExtractAllToDestination(f.path("out"));
    // finish() hands out the answers in order: "wrong" goes to the first question, "12345678" to
    // the second. A third question would find the list empty and press Abort.
    const JobLog log = f.finish(document, {"wrong", "12345678"});
    EXPECT_TRUE(log.messages.isEmpty()) << log.messages.join('\n').toStdString();
    // Stops here on any other count, since the lines below index both questions. Two questions for
    // two files also mean that the accepted password is not asked for again.
    ASSERT_EQ(log.questions.size(), 2) << log.questions.join('\n').toStdString();
    EXPECT_FALSE(log.questions[0].startsWith("Incorrect password.")) << log.questions[0].toStdString();
    EXPECT_TRUE(log.questions[1].startsWith("Incorrect password.")) << log.questions[1].toStdString();
    QStringList files;
    for (QDirIterator it(f.path("out"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << QFileInfo(it.next()).fileName();
    // QDirIterator promises no order, so the names are sorted before they are compared.
    files.sort();
    EXPECT_EQ(files, (QStringList{"bar.txt", "foo.txt"}));
}
