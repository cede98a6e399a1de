// Closing the window of an edited read-write disk image: the document closes
// once, the image is written back once, and nothing is reported.
#include "window_Support.h"

#include "models_DmgSupport.h"

#include <gtest/gtest.h>

using namespace halcyon::test;

TEST(WindowClose, AnEditedDiskImageIsWrittenBackOnceWithoutAnAlert)
{
    ASSERT_TRUE(haveCommand("7z")) << "7z reads the image back";
    WindowShell shell;
    const QString work = shell.home.path() + "/work";
    makeSampleTree(work + "/Sample");
    const QString image = makeImage(work + "/Sample", "UDZO", work + "/edited.dmg");
    QStringList alerts;
    HCDmgDiskModel::alertFunction() = [&alerts](const QString&, const QString& text) { alerts << text; };
    shell.controller.registerDocumentType({HCDiskImageType, {"dmg"}, {}, [] {
                                               auto* doc = new DmgDocument;
                                               doc->preference = HCOpenReadWriteTag;
                                               return doc;
                                           }});

    QPointer<HCMainWinController> window = shell.open(image);
    ASSERT_NE(window, nullptr);
    window->window()->show();
    HCTreeModel* tree = window->treeModel();
    runOnWorker([&] { tree->renameNode(VFNodePtr(tree->nodeForFullName("/typed")), "renamed"); });
    ASSERT_TRUE(static_cast<HCDmgDiskModel*>(window->diskModel())->isChanged());

    window->window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    HCDmgDiskModel::alertFunction() = {};
    EXPECT_FALSE(window);
    EXPECT_TRUE(shell.controller.documents().isEmpty());
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    EXPECT_TRUE(attachments().isEmpty());
    EXPECT_TRUE(workingCopies().isEmpty());

    // 7z names the entries below the volume's own folder.
    QStringList names;
    for (const QString& path : sevenZipListing(image).keys())
        names << path.section(u'/', -1);
    EXPECT_TRUE(names.contains("renamed")) << names.join(' ').toStdString();
    EXPECT_FALSE(names.contains("typed"));
}
