// Another archive opening beside an open window: its opening window holds
// back the clicks and keys of the windows that were open, as a modal one
// would, but not their close requests.
#include "window_Support.h"

#include "HCDiskModel.h"
#include "HCDocument.h"
#include "HCListing.h"
#include "HCOpenDocTabView.h"
#include "HCZipTreeModel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

using namespace halcyon::test;

namespace {
// A document whose listing asks for a password in its real opening window;
// `whileAsked` runs in the question's modal run, and then the question is
// answered.
class AskingDocument : public HCDocument {
public:
    std::function<void()> whileAsked;

    bool open(const QString& path)
    {
        setFileName(path);
        QTimer answering;
        answering.setInterval(10);
        connect(&answering, &QTimer::timeout, this, [this] {
            HCOpenDocTabView* tabs = openTabView();
            if (!tabs || tabs->currentIndex() != 1 || !whileAsked)
                return;
            std::exchange(whileAsked, nullptr)();
            if (QDialog* panel = openWindow())
                panel->findChild<QPushButton*>("passwordOKButton")->click();
        });
        answering.start();
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, this, [this] { closeOpenWindow(); });
        watchdog.start(halcyon::test::kHangMs);
        return readFromFile(path, HCZipArchiveType);
    }

protected:
    class Disk : public HCDiskModel {
    public:
        using HCDiskModel::HCDiskModel;
        std::unique_ptr<HCListing> attributesOfFilesInArchiveOfType(const QString&) override
        {
            static_cast<AskingDocument*>(document())->askOpenPassword();
            return std::make_unique<HCListing>();
        }
    };
    bool makeModels(const QString&, bool) override
    {
        setModels(std::make_unique<HCZipTreeModel>(this), std::make_unique<Disk>(this));
        return true;
    }
};
}  // namespace

TEST(WindowOpeningBeside, AnotherWindowClosesWhileAnArchiveOpensAndTakesNoOtherInput)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TempFolder temp;
    const QString archive = makeZip(temp, "open.zip", {"a.txt", "b.txt"}, [](const QString& name) {
        return name.toStdString();
    });
    WindowShell shell;
    HCMainWinController* window = shell.open(archive);
    ASSERT_NE(window, nullptr);
    QPointer<QWidget> first = window->window();
    QPointer<Document> firstDocument = window->document();
    Document* const firstSeen = window->document();
    HCOutlineView* list = window->listOutlineView();
    HCTreeModel* tree = window->treeModel();
    list->selectItem(tree->nodeForFullName("/a.txt"));
    const QRect otherRow = list->visualRect(list->indexForItem(tree->nodeForFullName("/b.txt")));

    AskingDocument opening;
    bool asked = false;
    opening.whileAsked = [&] {
        asked = true;
        EXPECT_EQ(QGuiApplication::modalWindow(), nullptr) << "a modal window drops other windows' close requests";
        // A click in the other window is held back while the question waits.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, otherRow.center());
        ASSERT_EQ(list->selectedItems().size(), 1);
        EXPECT_EQ(list->selectedItems().first(), tree->nodeForFullName("/a.txt"));
        // Its close request, as the window system hands it over, closes it.
        ASSERT_TRUE(first && first->windowHandle());
        QCloseEvent request;
        QCoreApplication::sendEvent(first->windowHandle(), &request);
        EXPECT_TRUE(request.isAccepted());
        EXPECT_TRUE(!firstDocument || firstDocument->isClosed());
    };
    EXPECT_TRUE(opening.open(qpath(temp.path()) + "/other.zip"));
    EXPECT_TRUE(asked);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_FALSE(shell.controller.documents().contains(firstSeen));
}
