// Closing the window of an edited read-write disk image: the document closes
// once, the image is written back once, and nothing is reported.
#include "window_Support.h"

#include "models_DmgSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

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
    // A job whose bar ends full, just before the window closes.
    QDir().mkpath(work + "/out");
    runOnWorker([&] { tree->extractNodesToDestination({VFNodePtr(tree->nodeForFullName("/Docs"))}, work + "/out"); });
    ASSERT_TRUE(QFile::exists(work + "/out/Docs/big.bin"));

    // What the progress row shows while the image is written back: never
    // that job's full bar, and no Cancel.
    auto* bar = window->window()->findChild<QProgressBar*>("progressInfoProgressBar");
    auto* text = window->window()->findChild<QLabel*>("progressInfoTextField");
    auto* cancel = window->window()->findChild<QPushButton*>("cancelButton");
    ASSERT_TRUE(bar && text && cancel);
    const QString jobText = text->text();
    int samples = 0;
    bool lastJobShown = false;
    bool cancelShown = false;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        ++samples;
        lastJobShown = lastJobShown || (text->isVisible() && text->text() == jobText && bar->maximum() > 0 && bar->value() == bar->maximum());
        cancelShown = cancelShown || cancel->isVisible();
    });
    sampler.start(0);
    window->window()->close();
    sampler.stop();
    EXPECT_GT(samples, 0);
    EXPECT_FALSE(lastJobShown) << jobText.toStdString();
    EXPECT_FALSE(cancelShown);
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
