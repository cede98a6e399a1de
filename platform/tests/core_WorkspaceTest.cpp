/*
 * Checks Workspace from the outside: how a desktop entry becomes a command line, how a file goes
 * to the trash, and when opening a file fails. The fixture points HOME and the XDG data variables
 * into a folder of its own before each test and puts the old values back afterwards. What a test
 * writes below "data" is therefore what Workspace finds as the user's applications and trash.
 */
#include "IsolatedHome.h"
#include "Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>

using halcyon::test::IsolatedHome;

namespace {

// A home, data and trash of the test's own.
class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A variable that was not set is saved as a null array, which TearDown tells apart from an
        // empty value and unsets again.
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
            saved.append({name, qgetenv(name)});
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        // The system's MIME types, but none of its applications.
        qputenv("XDG_DATA_DIRS", (home.path() + "/system").toUtf8());
        QDir().mkpath(home.path() + "/system");
        QFile::link("/usr/share/mime", home.path() + "/system/mime");
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved)
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    // Creates the missing parent folders and replaces an existing file. The file is closed by the
    // time the caller gets the path, so the data can be read at once.
    QString write(const QString& relative, const QByteArray& data)
    {
        const QString path = home.path() + '/' + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return path;
    }

    IsolatedHome home;
    QList<std::pair<const char*, QByteArray>> saved;
};

TEST_F(WorkspaceTest, DesktopEntryCommandsExpandTheirFieldCodes)
{
    // The space shows the difference between the codes: %f keeps the path as one argument, while
    // %U gives a URL with "a%20b.txt".
    const QString file = home.path() + "/a b.txt";
    const QString url = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    // A command without a file code, such as "viewer --new-window", still gets the file as its
    // last argument. "%%" shrinks to "%", "%i" grows into "--icon" and "pic", and "\s" becomes a
    // space.
    const struct {
        const char* exec;
        QStringList command;
    } cases[] = {
        {"viewer %f", {"viewer", file}},
        {"viewer --open %U", {"viewer", "--open", url}},
        {R"("my viewer" "--title=a \"b\"" %F)", {"my viewer", "--title=a \"b\"", file}},
        {"viewer 100%% %i %c", {"viewer", "100%", "--icon", "pic", "Viewer", file}},
        {"viewer --new-window", {"viewer", "--new-window", file}},
        {R"(sh -c "echo\s$1" %f)", {"sh", "-c", "echo $1", file}},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same entry; the last one stays for the path lookup after the
        // loop.
        const QString entry = write("data/applications/v.desktop",
                                    QByteArray("[Desktop Entry]\nName=Viewer\nIcon=pic\nExec=") + c.exec + "\n");
        EXPECT_EQ(Workspace::desktopEntryCommand(entry, {file}), c.command) << c.exec;
    }
    EXPECT_EQ(Workspace::desktopEntryPath("v.desktop"), home.path() + "/data/applications/v.desktop");
    EXPECT_TRUE(Workspace::desktopEntryPath("none.desktop").isEmpty());
}

TEST_F(WorkspaceTest, RecyclingMovesIntoTheUsersTrash)
{
    const QString item = write("work/old.txt", "old");
    ASSERT_TRUE(Workspace::recycleItem(item));
    EXPECT_FALSE(QFileInfo::exists(item));
    QFile trashed(home.path() + "/data/Trash/files/old.txt");
    ASSERT_TRUE(trashed.open(QIODevice::ReadOnly));
    EXPECT_EQ(trashed.readAll(), "old");
    EXPECT_TRUE(QFileInfo::exists(home.path() + "/data/Trash/info/old.txt.trashinfo"));

    QString why;
    EXPECT_FALSE(Workspace::recycleItem(home.path() + "/work/missing", &why));
    EXPECT_FALSE(why.isEmpty());
}

TEST_F(WorkspaceTest, OpeningWithoutAnApplicationFails)
{
    const QString file = write("work/data.bin", QByteArray(64, '\1'));
    EXPECT_FALSE(Workspace::openFile(file));
    // A missing file fails even with a program that exists, and an unknown program fails even with
    // a file that exists.
    EXPECT_FALSE(Workspace::openFile(home.path() + "/work/missing.txt", "/bin/true"));
    EXPECT_FALSE(Workspace::openFile(file, "no-such-program-here"));
    EXPECT_TRUE(Workspace::openFile(file, "true"));
}

}  // namespace
