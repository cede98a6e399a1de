// The installer without a display: the answers come from the command line,
// nothing is shown, the alerts' texts go to standard error and the exit
// status tells whether it worked.
#include "InstallerTestSupport.h"

using namespace installer_test;

namespace {

struct BatchRun {
    int status = -1;
    QString errors;
};

class BatchTest : public InstallerFixture {
protected:
    // The real program, with no display to open anything on.
    BatchRun run(const QStringList& arguments, const QMap<QString, QString>& display = {})
    {
        QProcess installer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(name);
        for (auto it = display.begin(); it != display.end(); ++it)
            environment.insert(it.key(), it.value());
        environment.insert("XDG_DATA_HOME", dataHome);
        installer.setProcessEnvironment(environment);
        installer.start(QStringLiteral(PLUGININSTALLER), arguments + QStringList{"--root", root});
        BatchRun result;
        if (!installer.waitForFinished(60000))
            installer.kill();
        result.status = installer.exitStatus() == QProcess::NormalExit ? installer.exitCode() : -1;
        result.errors = QString::fromLocal8Bit(installer.readAllStandardError());
        return result;
    }
};

TEST_F(BatchTest, InstallsReplacesOrKeepsANewerCopyAndUninstallsAsTold)
{
    const QString older = bundle(3);
    const QString newer = bundle(7);

    BatchRun done = run({"--for", "current-user", newer});
    EXPECT_EQ(done.status, 0) << done.errors.toStdString();
    EXPECT_TRUE(done.errors.contains(successText("current user"))) << done.errors.toStdString();
    EXPECT_TRUE(done.errors.contains("[Restart Later]")) << done.errors.toStdString();
    EXPECT_EQ(PluginManifest::version(userCopy()), 7);

    // A newer copy is kept unless the command line says to replace it.
    done = run({"--for", "current-user", older});
    EXPECT_EQ(done.status, 1);
    EXPECT_TRUE(done.errors.contains("The newer version of HalcyonCM plug-in is already installed for current user"))
        << done.errors.toStdString();
    EXPECT_EQ(PluginManifest::version(userCopy()), 7);
    done = run({"--for", "current-user", "--newer", "replace", "--restart", "later", older});
    EXPECT_EQ(done.status, 0) << done.errors.toStdString();
    EXPECT_EQ(PluginManifest::version(userCopy()), 3);

    if (isRoot()) {
        done = run({"--for", "all-users", older});
        EXPECT_EQ(done.status, 0) << done.errors.toStdString();
        EXPECT_EQ(PluginManifest::version(allCopy()), 3);
        EXPECT_FALSE(QFileInfo::exists(userCopy())) << "one copy is left, for all users";
    }

    done = run({"--uninstall", "--restart", "later", older});
    EXPECT_EQ(done.status, 0) << done.errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(userCopy()));
    EXPECT_FALSE(QFileInfo::exists(allCopy()));
    done = run({"--uninstall", "--restart", "later", older});
    EXPECT_EQ(done.status, 1);
    EXPECT_TRUE(done.errors.contains("is not installed")) << done.errors.toStdString();
}

TEST_F(BatchTest, AnUninstallAsksNothingAndAnInstallSaysWhatItNeedsWithoutADisplay)
{
    const QString source = bundle(3);
    // Only who to install for cannot be taken for granted: the run stops
    // with a word, and nothing is installed.
    BatchRun done = run({source});
    EXPECT_EQ(done.status, 2);
    EXPECT_TRUE(done.errors.contains("--for current-user")) << done.errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(userCopy()));

    ASSERT_EQ(run({"--for", "current-user", source}).status, 0);
    ASSERT_TRUE(QFileInfo::exists(userCopy()));
    // The plain uninstall restarts nothing, as "--restart later".
    done = run({"--uninstall", source});
    EXPECT_EQ(done.status, 0) << done.errors.toStdString();
    EXPECT_TRUE(done.errors.contains("[Restart Later]")) << done.errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(userCopy()));
}

TEST_F(BatchTest, DisplaysThatCannotBeOpenedCountAsNone)
{
    // Names left over from a session that has ended: no X server listens on
    // that number, no compositor on that socket.
    int number = 900;
    while (QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(number)) || QFileInfo::exists(QString("/tmp/.X%1-lock").arg(number)))
        ++number;
    const QString runtime = QString::fromStdString(folder.path()) + "/runtime";
    QDir().mkpath(runtime);
    const QString gone = QString(":%1").arg(number);
    const QString source = bundle(3);
    for (const QMap<QString, QString>& display :
         {QMap<QString, QString>{{"DISPLAY", gone}},
          QMap<QString, QString>{{"WAYLAND_DISPLAY", "wayland-gone"}, {"XDG_RUNTIME_DIR", runtime}},
          QMap<QString, QString>{{"DISPLAY", gone}, {"WAYLAND_DISPLAY", "wayland-gone"}, {"XDG_RUNTIME_DIR", runtime},
                                 {"XDG_SESSION_TYPE", "wayland"}}}) {
        SCOPED_TRACE(QStringList(display.keys()).join(',').toStdString());
        ASSERT_EQ(run({"--for", "current-user", source}).status, 0);
        BatchRun done = run({"--uninstall", source}, display);
        EXPECT_EQ(done.status, 0) << done.errors.toStdString();
        EXPECT_TRUE(done.errors.contains("[Restart Later]")) << done.errors.toStdString();
        EXPECT_FALSE(QFileInfo::exists(userCopy()));
        // An install is told it has no display to ask on.
        done = run({source}, display);
        EXPECT_EQ(done.status, 2) << done.errors.toStdString();
        EXPECT_TRUE(done.errors.contains("--for current-user")) << done.errors.toStdString();
    }
}

TEST_F(BatchTest, AnswersThatLeaveAQuestionOpenOrMeanNothingAreRefused)
{
    const QString source = bundle(3);
    for (const QStringList& arguments :
         {QStringList{"--newer", "replace", source}, QStringList{"--restart", "now", source},
          QStringList{"--for", "everyone", source}, QStringList{"--uninstall", "--for", "all-users"},
          QStringList{"--for", "current-user", "--for", "all-users", source}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const BatchRun refused = run(arguments);
        EXPECT_EQ(refused.status, 2);
        EXPECT_TRUE(refused.errors.startsWith("usage: PluginInstaller")) << refused.errors.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(userCopy()));
}

}  // namespace
