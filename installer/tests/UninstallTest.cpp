// Uninstalling takes away exactly what installations placed, for either
// audience, and says so when there is nothing to take away.
#include "InstallerTestSupport.h"

using namespace installer_test;

namespace {

class UninstallTest : public InstallerFixture {
protected:
    // Files of the user's own beside the places the installer uses.
    void placeOthers(const QString& data)
    {
        writeText(data + "/nautilus-python/extensions/other_extension.py", "# someone else's");
        writeText(data + "/thunarx-python/extensions/other_extension.py", "# someone else's");
        writeText(data + "/dbus-1/services/org.example.Other.service", "[D-BUS Service]\nName=org.example.Other\nExec=/usr/bin/other\n");
        // The link shares the folder of the installed adapters but leads elsewhere, so being a
        // link there is not reason enough for removal. Its target need not exist.
        QFile::link(QStringLiteral("/usr/share/somewhere/else.py"), data + "/nautilus-python/extensions/linked_elsewhere.py");
        writeText(data + "/halcyon/contextual-menu-items/Other.plugin/manifest.json", "{}");
    }
};

TEST_F(UninstallTest, RemovesExactlyWhatWasPlacedThenFindsNothing)
{
    placeOthers(dataHome);
    // The baseline is taken after the foreign files and before the installation, so an empty
    // difference later means that the foreign files are unchanged and nothing placed is left.
    const Snapshot others = snapshot(dataHome);
    ASSERT_TRUE(install(bundle(3), {"Current User", "Restart Later"}));
    // Without this check an installation that placed nothing would let the comparison below pass.
    ASSERT_NE(snapshot(dataHome), others);

    EXPECT_TRUE(uninstall({"Restart Later"}));
    EXPECT_EQ(answerer->titles(), QStringList{"Uninstallation successful"});
    EXPECT_EQ(answerer->lastText(), "HalcyonCM plug-in is successfully uninstalled for current user of this computer. You need "
                                    "to restart your file manager to remove it from its menus. Do you want to restart it now?");
    EXPECT_EQ(differences(others, snapshot(dataHome)), "");

    // The second run has nothing left to find, so it reports failure, and it must leave the
    // foreign files alone as well.
    EXPECT_FALSE(uninstall({"Quit"}));
    EXPECT_EQ(answerer->titles(), QStringList{"Nothing to uninstall"});
    EXPECT_EQ(answerer->lastText(), "HalcyonCM plug-in is not installed for current user or for all users of this computer.");
    EXPECT_EQ(differences(others, snapshot(dataHome)), "");
}

TEST_F(UninstallTest, RemovesTheAllUsersCopyAndItsFilesAsRoot)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root";
    placeOthers(allData());
    const Snapshot others = snapshot(root);
    ASSERT_TRUE(install(bundle(3), {"All Users", "Restart Later"}));
    EXPECT_TRUE(uninstall({"Restart Later"}));
    EXPECT_EQ(answerer->lastText(), "HalcyonCM plug-in is successfully uninstalled for all users of this computer. You need "
                                    "to restart your file manager to remove it from its menus. Do you want to restart it now?");
    // The folders the installation made stay; everything in them that it placed goes.
    Snapshot after = snapshot(root);
    // These folders are missing from the baseline and stay behind empty, so their entries are
    // dropped before comparing. Only the three folder entries go: a file left below them would
    // still show as a difference.
    for (const char* made : {"/usr/local/lib", "/usr/local/lib/halcyon", "/usr/local/lib/halcyon/contextual-menu-items"})
        after.erase(QString::fromLatin1(made));
    EXPECT_EQ(differences(others, after), "");
}

TEST_F(UninstallTest, AServiceFileOrAdapterOfTheSameNameThatIsNotOursStays)
{
    ASSERT_TRUE(install(bundle(3), {"Current User", "Restart Later"}));
    // Replaced by the user with files of their own under the same names.
    const QString service = dataHome + "/dbus-1/services/com.vantor.HalcyonCM.service";
    const QString adapter = dataHome + "/nautilus-python/extensions/halcyon_cm_nautilus.py";
    // Removing before writing matters where the name is a link, since writing would otherwise
    // follow it and change its target instead.
    QFile::remove(service);
    QFile::remove(adapter);
    writeText(service, "[D-BUS Service]\nName=com.vantor.HalcyonCM\nExec=/opt/mine/halcyon-cm\n");
    writeText(adapter, "# mine");
    EXPECT_TRUE(uninstall({"Restart Later"}));
    EXPECT_FALSE(QFileInfo::exists(userCopy()));
    EXPECT_EQ(readText(service), "[D-BUS Service]\nName=com.vantor.HalcyonCM\nExec=/opt/mine/halcyon-cm\n");
    EXPECT_EQ(readText(adapter), "# mine");
    // This adapter was not replaced, so it must go. The test asks isSymLink because exists follows
    // a link and would also be false for one left dangling after the copy is gone.
    EXPECT_FALSE(QFileInfo(dataHome + "/thunarx-python/extensions/halcyon_cm_thunar.py").isSymLink());
}

}  // namespace
