// A Halcyon killed in the middle of an extraction and of a rewrite leaves
// hidden folders beside the user's items; the next launch takes back what
// that run made, by its record, and keeps what the user put there.
#include "HCApplication.h"
#include "HCDocController.h"
#include "HCPrefsModel.h"
#include "IsolatedHome.h"
#include "MainMenu.h"
#include "SupportFolder.h"
#include "UserDefaults.h"
#include "VFDestination.h"
#include "VFStaging.h"
#include "VFWorkFolder.h"
#include "WorkFolders.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kDestinationVariable[] = "HALCYON_CRASH_DESTINATION";

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The names in a folder, sorted, as one line.
std::string namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name).join(", ").toStdString();
}

}  // namespace

// The run that dies: started as a process of its own by the test below.
TEST(CrashLeftovers, DISABLED_RunThatDies)
{
    const QString destination = qEnvironmentVariable(kDestinationVariable);
    ASSERT_FALSE(destination.isEmpty());
    ASSERT_TRUE(SupportFolder::prepare());
    const QString journals = SupportFolder::temporaryFolder(QStringLiteral("jobs"));

    // An extraction half-way, through the layer the models use.
    auto staging = VFStaging::open(QFile::encodeName(destination).toStdString(), VFStaging::Way::Hidden,
                                   QFile::encodeName(journals).toStdString());
    ASSERT_TRUE(staging);
    for (int i = 0; i < 20; ++i) {
        int error = 0;
        ASSERT_EQ(staging->destination().makeFile({"docs", "part" + std::to_string(i)},
                                                  [](int folder, const char* name) {
                                                      const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                                                      return fd == -1 ? errno : ::close(fd);
                                                  },
                                                  &error),
                  VFDestination::Result::Done);
    }
    // A rewrite's work folder with the archive it is writing.
    ASSERT_TRUE(WorkFolders::keepJournal(journals));
    const std::shared_ptr<VFWorkFolder> work = WorkFolders::make(destination);
    ASSERT_TRUE(work);
    writeFile(WorkFolders::path(*work) + "/archive.zip", "half written");
    ASSERT_TRUE(work->adopt("archive.zip"));
    // What the user put in both meanwhile.
    writeFile(QString::fromStdString(staging->rootPath()) + "/docs/mine.txt", "the user's, in the extraction");
    writeFile(WorkFolders::path(*work) + "/notes.txt", "the user's, in the rewrite");
    std::_Exit(0);  // no clean-up at all, as a kill leaves it
}

TEST(CrashLeftovers, TheNextLaunchTakesBackWhatTheKilledRunMadeAndKeepsTheUsers)
{
    halcyon::test::IsolatedHome home;
    const QString destination = home.path() + "/Downloads";
    ASSERT_TRUE(QDir().mkpath(destination));
    writeFile(destination + "/archive.zip", "the user's archive");

    qputenv(kDestinationVariable, destination.toUtf8());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A sharded run's share is not the child's: it runs its one test.
        ::unsetenv("GTEST_SHARD_INDEX");
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::execl("/proc/self/exe", "app_shell_tests", "--gtest_also_run_disabled_tests",
                "--gtest_filter=CrashLeftovers.DISABLED_RunThatDies", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    qunsetenv(kDestinationVariable);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run did not get as far as it should";
    ASSERT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3)
        << namesIn(destination);

    UserDefaults::resetStandardUserDefaults();
    {
        HCApplication app;
        HCDocController controller;
        MainMenu menu;
        app.setDelegate(&controller);
        controller.setMainMenu(&menu);
        controller.awakeFromNib();
        controller.preferences()->setCreateNewArchiveOnLaunch(false);
        app.finishLaunching({});
        controller.waitForLeftovers();
    }
    UserDefaults::resetStandardUserDefaults();

    // The hidden folders and the run's items are gone; the user's files
    // are beside them, none replaced.
    EXPECT_EQ(namesIn(destination), "archive.zip, docs, notes.txt");
    EXPECT_EQ(namesIn(destination + "/docs"), "mine.txt");
    EXPECT_EQ(readFile(destination + "/archive.zip").toStdString(), "the user's archive");
    EXPECT_EQ(readFile(destination + "/notes.txt").toStdString(), "the user's, in the rewrite");
    EXPECT_EQ(readFile(destination + "/docs/mine.txt").toStdString(), "the user's, in the extraction");
    const QString journals = home.cacheHome() + "/Halcyon/.temp/jobs";
    EXPECT_TRUE(QDir(journals).entryList(QDir::Files).isEmpty()) << namesIn(journals);
}
