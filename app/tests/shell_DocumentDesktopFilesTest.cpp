// The run command's desktop integration: installed for a user, the desktop
// entry starts this build's program, and a file of every one of the
// extensions Halcyon opens, the numbered volumes of split ZIP archives among
// them, gets a MIME type that the entry offers to open.
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>

#include <gtest/gtest.h>

using namespace halcyon::test;

namespace {

const char* const kExtensions[] = {"zip", "jar", "war", "ear", "cbz", "tar", "tgz", "gz", "gzip", "tbz2", "tbz",
                                   "bz2", "bz", "Z", "taz", "sit", "rar", "cbr", "dmg", "dmgpart", "cdr", "iso",
                                   "z01", "z17", "z100"};
const char* kChildVariable = "HALCYON_DESKTOP_FILES_CHILD";

QString installer()
{
    return QCoreApplication::applicationDirPath() + "/../install-desktop-files.sh";
}

// A key's value in the installed entry, exactly as written.
std::string entryValue(const QString& dataHome, const QByteArray& key)
{
    QFile entry(dataHome + "/applications/halcyon.desktop");
    if (!entry.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : entry.readAll().split('\n'))
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1).toStdString();
    return {};
}

TEST(DesktopFilesTest, InstalledEntryStartsThisBuildAndOffersEveryExtension)
{
    if (!QFile::exists(installer()) || !haveCommand("update-mime-database"))
        GTEST_SKIP() << "no installer script or no update-mime-database";
    TempFolder home;
    const QString dataHome = QString::fromStdString(home.path()) + "/share";
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", dataHome);
    install.setProcessEnvironment(environment);
    install.start(installer(), {});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().constData();

    const std::string program =
        QDir(QCoreApplication::applicationDirPath() + "/..").absoluteFilePath("halcyon").toStdString();
    EXPECT_EQ(entryValue(dataHome, "Exec"), '"' + program + "\" %F");
    EXPECT_EQ(entryValue(dataHome, "TryExec"), program);
    if (haveCommand("desktop-file-validate")) {
        const CommandResult valid = runCommand({"desktop-file-validate", (dataHome + "/applications/halcyon.desktop").toStdString()});
        EXPECT_EQ(valid.status, 0) << valid.output;
    }
    EXPECT_TRUE(QFile::exists(dataHome + "/mime/mime.cache"));

    // The MIME database is read once per process: ask a fresh one.
    QProcess child;
    environment.insert(kChildVariable, "1");
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_also_run_disabled_tests", "--gtest_filter=DesktopFilesChild.*"});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().constData();
}

// Runs only in the child process that the test above starts.
TEST(DesktopFilesChild, DISABLED_EveryExtensionHasATypeTheEntryOffers)
{
    ASSERT_FALSE(qgetenv(kChildVariable).isEmpty()) << "runs in the child process of DesktopFilesTest";
    const QStringList offered =
        QString::fromStdString(entryValue(qEnvironmentVariable("XDG_DATA_HOME"), "MimeType")).split(u';', Qt::SkipEmptyParts);
    ASSERT_FALSE(offered.isEmpty());
    TempFolder samples;
    // A master image is told from a drawing of the same extension by its
    // content, as a disc image has it.
    std::string discImage(40000, '\0');
    discImage.replace(32769, 5, "CD001");
    QMimeDatabase database;
    for (const char* extension : kExtensions) {
        const std::string path = samples.file(std::string("sample.") + extension);
        writeFile(path, std::string(extension) == "cdr" ? discImage : std::string("sample"));
        const QMimeType type = database.mimeTypeForFile(QString::fromStdString(path));
        const bool isOffered = std::any_of(offered.begin(), offered.end(),
                                           [&](const QString& name) { return type.inherits(name); });
        EXPECT_TRUE(isOffered) << extension << " is " << qPrintable(type.name());
    }
}

}  // namespace
