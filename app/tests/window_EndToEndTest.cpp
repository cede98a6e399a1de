// The archive window end to end: an archive made by zip is opened, extracted,
// added to, renamed in and deleted from through the window's own commands
// and panels, and zip's own tools then check what the window wrote.
#include "window_Support.h"

#include "HCSheet.h"

#include <QLineEdit>
#include <QPushButton>
#include <QLineEdit>
#include <QTimer>

using namespace halcyon::test;

namespace {
const QStringList kFiles{"a.txt", "docs/b.txt", "docs/c.bin", "docs/sub/d.txt"};

std::string contentOf(const QString& name)
{
    if (name.endsWith(".bin"))
        return sampleBytes(300 * 1024, 7, false);
    return sampleBytes(2000 + std::size_t(name.size()) * 37, uint32_t(name.size()), true);
}

bool haveZipTools()
{
    return haveCommand("zip") && haveCommand("unzip") && haveCommand("zipinfo");
}
}  // namespace

TEST(WindowEndToEnd, ExtractAddRenameDeleteThroughTheWindow)
{
    if (!haveZipTools())
        GTEST_SKIP() << "zip and unzip are needed";
    TempFolder temp;
    const QString archive = makeZip(temp, "sample.zip", kFiles, contentOf);
    WindowShell shell;
    HCMainWinController* window = shell.open(archive);
    ASSERT_NE(window, nullptr);
    HCTreeModel* tree = window->treeModel();
    ASSERT_NE(tree->nodeForFullName("/docs/sub/d.txt"), nullptr);

    // Extract all, to a folder chosen in the panel.
    const QString destination = qpath(temp.path()) + "/out";
    QDir().mkpath(destination);
    window->extractAllAction(nullptr);
    choosePath(window, destination);
    ASSERT_TRUE(waitUntilIdle(window));
    for (const QString& file : kFiles)
        EXPECT_EQ(readFile((destination + "/" + file).toStdString()), contentOf(file)) << file.toStdString();
    EXPECT_EQ(shell.controller.preferences()->recentLocations().value(0), destination);

    // Add a file from the panel, into the root (nothing is selected).
    const QString added = qpath(temp.path()) + "/added.txt";
    writeFile(added.toStdString(), "added by the window\n");
    window->archiveNewAction(nullptr);
    choosePath(window, added);
    ASSERT_TRUE(waitUntilIdle(window));
    ASSERT_TRUE(waitFor([&] { return tree->nodeForFullName("/added.txt") != nullptr; }));

    // Rename in place in the list: type the name and press Return.
    HCOutlineView* list = window->listOutlineView();
    list->selectItem(tree->nodeForFullName("/a.txt"));
    window->renameAction(nullptr);
    auto* editor = list->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText("renamed.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return tree->nodeForFullName("/renamed.txt") != nullptr; }));
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_TRUE(list->indexForItem(tree->nodeForFullName("/renamed.txt")).isValid());

    // Delete a file inside a folder after the confirmation.
    list->selectItem(tree->nodeForFullName("/docs/b.txt"));
    window->deleteAction(nullptr);
    clickButton(shownDialog<QMessageBox>(window), "Delete");
    ASSERT_TRUE(waitFor([&] { return tree->nodeForFullName("/docs/b.txt") == nullptr; }));
    ASSERT_TRUE(waitUntilIdle(window));

    const CommandResult tested = runCommand({"unzip", "-t", archive.toStdString()});
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_EQ(unzipNames(archive), QStringList({"added.txt", "docs/", "docs/c.bin", "docs/sub/", "docs/sub/d.txt",
                                                "renamed.txt"}));
    EXPECT_EQ(runCommand({"unzip", "-p", archive.toStdString(), "renamed.txt"}).output, contentOf("a.txt"));
    EXPECT_EQ(runCommand({"unzip", "-p", archive.toStdString(), "added.txt"}).output, "added by the window\n");
}

TEST(WindowEndToEnd, StaysResponsiveWhileAWorkerWaitsForThePassword)
{
    if (!haveZipTools())
        GTEST_SKIP() << "zip and unzip are needed";
    TempFolder temp;
    const std::string secret = sampleBytes(200 * 1024, 5, true);
    const QString source = qpath(temp.path()) + "/secret.txt";
    writeFile(source.toStdString(), secret);
    const QString archive = qpath(temp.path()) + "/locked.zip";
    ASSERT_EQ(runCommand({"zip", "-q", "-j", "-P", "opensesame", archive.toStdString(), source.toStdString()}).status, 0);
    WindowShell shell;
    HCMainWinController* window = shell.open(archive);
    ASSERT_NE(window, nullptr);
    const QString destination = qpath(temp.path()) + "/out";
    QDir().mkpath(destination);

    window->extractAllAction(nullptr);
    choosePath(window, destination);
    HCSheet* question = nullptr;
    ASSERT_TRUE(waitFor([&] { return (question = shownDialog<HCSheet>(window)) != nullptr; }));

    // The worker waits for the answer; the main thread keeps turning: a
    // 10 ms timer goes on ticking meanwhile.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    EXPECT_TRUE(waitFor([&] { return ticks > 10; }));
    ticker.stop();
    EXPECT_TRUE(window->treeModel()->isProcessingDocument());

    question->findChild<QLineEdit*>("askPasswordTextField")->setText("opensesame");
    question->findChild<QPushButton*>("passwordOkButton")->click();
    ASSERT_TRUE(waitUntilIdle(window));
    EXPECT_EQ(readFile((destination + "/secret.txt").toStdString()), secret);
}
