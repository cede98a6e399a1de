// Installing for the current user and for all users: what ends up where,
// that the installed host starts by D-Bus activation, and replacing copies.
#include "InstallerTestSupport.h"

#include <QTest>

using namespace installer_test;

namespace {

// The tests of replaced copies derive from this class as well and check their result with the same
// expectInstalled.
class InstallTest : public InstallerFixture {
protected:
    // The bundle, its adapters as links into it and its service file naming its host.
    void expectInstalled(const QString& copy, const QString& data, std::optional<int> version)
    {
        // The test bundles carry their version inside their files, so the contents tell which
        // bundle was copied. Version 3 gives "library 3"; a bundle without a version gives
        // "library none", and its manifest reads as version 0.
        const QByteArray tag = version ? QByteArray::number(*version) : QByteArray("none");
        EXPECT_EQ(PluginManifest::version(copy), version.value_or(0));
        EXPECT_EQ(readText(copy + "/lib/libHalcyonCM.so"), "library " + tag);
        EXPECT_TRUE(QFileInfo(copy + "/bin/halcyon-cm").isExecutable());
        const QString nautilus = data + "/nautilus-python/extensions/halcyon_cm_nautilus.py";
        const QString thunar = data + "/thunarx-python/extensions/halcyon_cm_thunar.py";
        // The link's target shows that the adapter is not a copy of its own; reading through the
        // link then shows that the target is there and belongs to the right version.
        EXPECT_EQ(QFileInfo(nautilus).symLinkTarget(), copy + "/share/nautilus-python/extensions/halcyon_cm_nautilus.py");
        EXPECT_EQ(readText(nautilus), "# nautilus adapter " + tag);
        EXPECT_EQ(QFileInfo(thunar).symLinkTarget(), copy + "/share/thunarx-python/extensions/halcyon_cm_thunar.py");
        const QByteArray service = readText(data + "/dbus-1/services/com.vantor.HalcyonCM.service");
        EXPECT_TRUE(service.contains("Name=com.vantor.HalcyonCM\n")) << service.constData();
        // The line must end right after the program. The path is compared unquoted, which holds as
        // long as the test folder's path has only characters that quotedForExec leaves plain.
        EXPECT_TRUE(service.contains("Exec=" + (copy + "/bin/halcyon-cm").toLocal8Bit() + "\n")) << service.constData();
        // Nothing half-made is left beside the copy.
        EXPECT_EQ(QDir(QFileInfo(copy).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QFileInfo(copy).fileName()});
    }
};

TEST_F(InstallTest, ForTheCurrentUserTheBundleAdaptersAndServiceFileArePlacedAndTheHostStartsByActivation)
{
    const QString source = bundle(3);
    ASSERT_TRUE(install(source, {"Current User", "Restart Later"}));
    EXPECT_EQ(answerer->titles(), QStringList({"Installation type", "Installation successfull"}));
    EXPECT_EQ(answerer->alerts.first().text,
              "Install HalcyonCM plug-in only for current user or for all users of this computer?");
    EXPECT_EQ(answerer->alerts.first().buttons, QStringList({"Current User", "All Users"}));
    EXPECT_EQ(answerer->lastText(), successText("current user"));
    EXPECT_EQ(answerer->alerts.last().buttons, QStringList({"Restart Now", "Restart Later"}));
    // Empty only when each alert had a scripted answer and a button with that text.
    EXPECT_TRUE(answerer->problems.isEmpty()) << answerer->problems.join('\n').toStdString();
    expectInstalled(userCopy(), dataHome, 3);

    // The second folder holds no service file, so the host can only be found through the user's
    // own data folder.
    const Activation activation = activateHost(dataHome, root + "/nothing", QString::fromStdString(folder.file("marker")));
    EXPECT_TRUE(activation.started) << activation.output.toStdString();
    EXPECT_EQ(activation.program, userCopy() + "/bin/halcyon-cm");
}

TEST_F(InstallTest, ForAllUsersAsRootTheCopyIsRootOwnedStartsByActivationAndTheUsersCopyGoes)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root";
    // Gives the all-users installation a user's copy to remove.
    ASSERT_TRUE(install(bundle(2), {"Current User", "Restart Later"}));
    const QString source = bundle(3);
    // The bundle's folder gets an owner other than root. An installation that kept the owner of
    // its source would show up in the loop below.
    ASSERT_EQ(::chown(source.toLocal8Bit().constData(), 65534, 65534), 0);
    ASSERT_TRUE(install(source, {"All Users", "Restart Later"}));
    EXPECT_EQ(answerer->titles(), QStringList({"Installation type", "Installation successfull"}));
    EXPECT_EQ(answerer->lastText(), successText("all users"));
    expectInstalled(allCopy(), allData(), 3);
    // Looks at each entry below the test's "/", the folders made on the way included, not just at
    // the copy.
    for (const auto& [path, description] : snapshot(root))
        EXPECT_TRUE(description.contains(" 0:0 ")) << path.toStdString() << " " << description.toStdString();
    // Only one copy remains: the current user's went once the all-users copy was complete.
    EXPECT_FALSE(QFileInfo::exists(userCopy()));
    // Asks for the link itself: exists() follows links and would also be false for one left behind
    // that points into the removed copy.
    EXPECT_FALSE(QFileInfo(dataHome + "/nautilus-python/extensions/halcyon_cm_nautilus.py").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(dataHome + "/dbus-1/services/com.vantor.HalcyonCM.service"));

    const Activation activation = activateHost(dataHome, allData(), QString::fromStdString(folder.file("marker")));
    EXPECT_TRUE(activation.started) << activation.output.toStdString();
    EXPECT_EQ(activation.program, allCopy() + "/bin/halcyon-cm");
}

TEST_F(InstallTest, TheFirstStartAfterAnAllUsersCopyReplacedTheUsersFindsTheNewCopy)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root";
    // One session bus throughout, started before either service folder
    // existed: it starts the host from the user's copy, which the all-users
    // installation then removes.
    const QString marker = QString::fromStdString(folder.file("marker"));
    // `set -e` ends the script at the first command that fails, so exit status 0 means both
    // installations and both starts worked. The host is told to quit after its first start, and
    // the loop waits until its bus name is free, at most 600 times 0.05 s, or 30 seconds. Were the
    // name still owned, the second start would find the old host running and prove nothing about
    // the new copy.
    const char* script = R"(
set -e
start() {
  dbus-send --session --print-reply --reply-timeout=20000 --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.StartServiceByName string:com.vantor.HalcyonCM uint32:0
}
running() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:com.vantor.HalcyonCM | grep -q true
}
"$INSTALLER" --for current-user --root "$ROOT" "$OLD"
start
dbus-send --session --print-reply --dest=com.vantor.HalcyonCM /com/vantor/HalcyonCM com.vantor.HalcyonCM.Host.Quit
for i in $(seq 600); do running || break; sleep 0.05; done
"$INSTALLER" --for all-users --root "$ROOT" "$NEW"
start
)";
    // Without display variables the installer has to live on its command line alone, and without
    // the inherited bus address nothing can reach the bus of whoever runs the tests.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(name);
    // The bus daemon inherits these two and looks for service files below both, the user's folder
    // and the all-users one.
    environment.insert("XDG_DATA_HOME", dataHome);
    environment.insert("XDG_DATA_DIRS", allData());
    environment.insert("HALCYON_STUB_MARKER", marker);
    environment.insert("INSTALLER", QStringLiteral(PLUGININSTALLER));
    environment.insert("ROOT", root);
    environment.insert("OLD", bundle(2));
    environment.insert("NEW", bundle(3));
    QProcess session;
    session.setProcessEnvironment(environment);
    session.setProcessChannelMode(QProcess::MergedChannels);
    session.start("dbus-run-session", {"--", "sh", "-c", script});
    // Longer than the waits inside the script together: twice 20 seconds for a start and 30 for
    // the host to quit.
    if (!session.waitForFinished(120000))
        session.kill();
    const QString output = QString::fromLocal8Bit(session.readAll());
    EXPECT_EQ(session.exitCode(), 0) << output.toStdString();
    // StartServiceByName answers 1 when it started the service and 2 when it was already running,
    // so two 1s mean two real starts.
    EXPECT_EQ(output.count("uint32 1"), 2) << output.toStdString();
    QStringList started;
    // The stub host notes its program in the marker file as "started PATH"; mid(8) drops "started
    // " with its blank.
    for (const QByteArray& line : readText(marker).split('\n'))
        if (line.startsWith("started "))
            started << QString::fromLocal8Bit(line.mid(8));
    // The order matters: first the user's copy, then the one for all users.
    EXPECT_EQ(started.join('\n').toStdString(), (userCopy() + "/bin/halcyon-cm\n" + allCopy() + "/bin/halcyon-cm").toStdString());
}

struct ReplaceCase {
    const char* name;
    const char* installedFor;  // "current user" or "all users"
    int installedVersion;
    // Without a value the bundle has no version, which counts as 0.
    std::optional<int> newVersion;
    const char* installFor;
    const char* answer;        // to the "Newer found" question; nullptr when none is expected
    bool replaced;
};

void PrintTo(const ReplaceCase& c, std::ostream* out)
{
    *out << c.name;
}

// The same words stand in the alerts' texts, so the cases can be put into the expected question as
// they are. Comparisons go through QLatin1String to compare the text and not the pointers.
const char* const user = "current user";
const char* const all = "all users";

class ReplaceTest : public InstallTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceTest, OlderCopiesAreReplacedQuietlyAndNewerOnesOnlyAfterTheQuestion)
{
    const ReplaceCase& c = GetParam();
    // An all-users copy on either side needs root, whether it is to be written or removed.
    const bool rootNeeded = QLatin1String(c.installedFor) == QLatin1String(all) || QLatin1String(c.installFor) == QLatin1String(all);
    if (rootNeeded && !isRoot())
        GTEST_SKIP() << "needs root";
    const auto typeAnswer = [](const char* audience) {
        return QLatin1String(audience) == QLatin1String(user) ? QStringLiteral("Current User") : QStringLiteral("All Users");
    };
    // The starting state comes from a real installation, and the two snapshots are taken only once
    // it is complete.
    ASSERT_TRUE(install(bundle(c.installedVersion), {typeAnswer(c.installedFor), "Restart Later"}));
    const Snapshot before = snapshot(QString::fromStdString(folder.path()) + "/home");
    const Snapshot rootBefore = snapshot(root);

    // The answers follow the order of the alerts: audience, then the newer-version question if the
    // case expects one, then the restart. After "Cancel" the last one stays unused.
    QStringList answers{typeAnswer(c.installFor)};
    if (c.answer)
        answers << c.answer;
    answers << "Restart Later";
    // The result is not looked at, since it differs between the cases; the alerts and the files
    // below decide.
    install(bundle(c.newVersion), answers);

    QStringList titles{"Installation type"};
    if (c.answer)
        titles << "Instalation of newer version found";
    if (c.replaced)
        titles << "Installation successfull";
    EXPECT_EQ(answerer->titles(), titles);
    // In the text %1 is the audience that has the copy and %2 the one now asked for.
    // all7_by_user5_cancel reads "already installed for all users" and "continue installation for
    // current user".
    if (c.answer) {
        EXPECT_EQ(answerer->alerts.at(1).text,
                  QStringLiteral("The newer version of HalcyonCM plug-in is already installed for %1 of this computer. Do you "
                                 "want to uninstall it and continue installation for %2 of this computer?")
                      .arg(c.installedFor, c.installFor));
        EXPECT_EQ(answerer->alerts.at(1).buttons, QStringList({"Continue", "Cancel"}));
    }
    // After "Cancel" both trees must be as they were, not only the one the new copy was meant for.
    if (!c.replaced) {
        EXPECT_EQ(differences(before, snapshot(QString::fromStdString(folder.path()) + "/home")), "");
        EXPECT_EQ(differences(rootBefore, snapshot(root)), "");
        return;
    }
    const bool forUser = QLatin1String(c.installFor) == QLatin1String(user);
    expectInstalled(forUser ? userCopy() : allCopy(), forUser ? dataHome : allData(), c.newVersion);
    // The other audience's copy is gone, so only one copy remains.
    EXPECT_FALSE(QFileInfo::exists(forUser ? allCopy() : userCopy()));
}

// The question is expected only when the installed version is higher: 3 by 5 and 5 by 5 go through
// quietly, 7 by 5 asks, and 1 by a bundle without a version asks too, as 1 is above 0. Replacing
// across audiences is covered in both directions.
INSTANTIATE_TEST_SUITE_P(
    Installer, ReplaceTest,
    ::testing::Values(ReplaceCase{"user3_by_user5", user, 3, 5, user, nullptr, true},
                      ReplaceCase{"user7_by_user5_cancel", user, 7, 5, user, "Cancel", false},
                      ReplaceCase{"user7_by_user5_continue", user, 7, 5, user, "Continue", true},
                      ReplaceCase{"user5_by_user5", user, 5, 5, user, nullptr, true},
                      ReplaceCase{"user1_by_unversioned", user, 1, std::nullopt, user, "Continue", true},
                      ReplaceCase{"all7_by_user5_cancel", all, 7, 5, user, "Cancel", false},
                      ReplaceCase{"all7_by_user5_continue", all, 7, 5, user, "Continue", true},
                      ReplaceCase{"all3_by_user5", all, 3, 5, user, nullptr, true},
                      ReplaceCase{"user7_by_all5_continue", user, 7, 5, all, "Continue", true},
                      ReplaceCase{"user7_by_all5_cancel", user, 7, 5, all, "Cancel", false},
                      ReplaceCase{"all3_by_all5", all, 3, 5, all, nullptr, true},
                      ReplaceCase{"all7_by_all5_cancel", all, 7, 5, all, "Cancel", false},
                      ReplaceCase{"all7_by_all5_continue", all, 7, 5, all, "Continue", true}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

TEST_F(InstallTest, SomethingThatIsNotABundleOfThePlugInIsNotInstalled)
{
    // The manifest is well formed but names another plug-in, so the refusal rests on the
    // identifier. The second path does not exist at all.
    QDir().mkpath(sources + "/Other.plugin");
    writeText(sources + "/Other.plugin/manifest.json", R"({"identifier": "org.example.Other", "version": 1})");
    for (const QString& path : {sources + "/Other.plugin", sources + "/Missing.plugin"}) {
        // "Quit" is the only answer given: the bundle is checked before the audience is asked for,
        // so the failure is the one alert shown.
        EXPECT_FALSE(install(path, {"Quit"}));
        EXPECT_EQ(answerer->titles(), QStringList{"Installation failed"});
        EXPECT_EQ(answerer->lastText(), "Installation process cannot be initialised.");
    }
    // Not even an empty folder may have been made for the user.
    EXPECT_TRUE(snapshot(dataHome).empty());
}

}  // namespace

namespace {

// Escape on the installation-type question must not start an installation
// for all users; on the newer-version question it cancels.
TEST_F(InstallerFixture, EscapeChoosesNoAudienceAndCancelsTheNewerVersionQuestion)
{
    ASSERT_TRUE(install(bundle(7), {"Current User", "Restart Later"}));
    // The scripted answerer has to go first. Its timer would otherwise click a button on the same
    // alerts while this test presses Escape.
    answerer.reset();
    const Snapshot before = snapshot(dataHome);
    QStringList seen;  // each alert's title and whether it was still shown after Escape
    // readFromFile returns only when the run is over, so the alerts are reached from a timer that
    // fires in the event loop they run while open.
    QTimer escape;
    QObject::connect(&escape, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || box->property("escaped").toBool())
                continue;
            // The first alert stays open after Escape. Without this mark each tick, 5 ms apart,
            // would press the key again and add another entry to `seen`.
            box->setProperty("escaped", true);
            // The key is delivered before keyClick returns, so isVisible() on the next lines
            // already tells what Escape did.
            QTest::keyClick(box, Qt::Key_Escape);
            seen << box->windowTitle() + (box->isVisible() ? " stays" : " goes");
            // An alert that ignored Escape is answered with "Current User", so that the run goes
            // on to the newer-version question. The click waits until this function has returned
            // to the event loop.
            if (box->isVisible())
                for (QAbstractButton* button : box->buttons())
                    if (button->text() == "Current User")
                        QTimer::singleShot(0, button, &QAbstractButton::click);
        }
    });
    escape.start(5);
    CMIDocument document;
    document.setAllUsersRoot(root);
    // Version 5 meets the installed 7, so the second question comes up; Escape cancels it and the
    // installation reports false.
    EXPECT_FALSE(document.readFromFile(bundle(5), CMIDocumentType));
    EXPECT_EQ(seen, QStringList({"Installation type stays", "Instalation of newer version found goes"}));
    EXPECT_EQ(differences(before, snapshot(dataHome)), "");
}

}  // namespace
