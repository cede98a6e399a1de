// The opening window's Cancel, clicked at any step of an opening, from the
// tree's first records to the last step of the archive window's making:
// the opening stops, the document closes and no archive window appears.
#include "window_Support.h"

#include "HCDiskModel.h"
#include "HCDocument.h"
#include "HCEntryRecord.h"
#include "HCListing.h"
#include "HCZipTreeModel.h"

#include <QPointer>
#include <QPushButton>

using namespace halcyon::test;

namespace {
// An opening with a real opening window over a listing of a few thousand
// entries; at the step numbered `cancelAt` the user's click on Cancel waits
// in the queue, as it does while the main thread works.
struct Opening {
    int cancelAt = 0;
    int steps = 0;
    // The steps that came while the archive window was being made.
    int windowSteps = 0;
    QStringList failures;
    // How often the window asked whether opening has a warning to give.
    int warningChecks = 0;
};

class SteppedDocument : public HCDocument {
public:
    explicit SteppedDocument(Opening& opening) : m_opening(opening) {}

protected:
    void willServeOpenWindow() override
    {
        const int steps = ++m_opening.steps;
        if (!windowControllers().isEmpty())
            ++m_opening.windowSteps;
        QDialog* panel = openWindow();
        auto* cancel = panel ? panel->findChild<QPushButton*>("openCancelButton") : nullptr;
        ASSERT_NE(cancel, nullptr);
        EXPECT_TRUE(cancel->isVisibleTo(panel) && cancel->isEnabled()) << "step " << steps;
        if (steps == m_opening.cancelAt)
            QMetaObject::invokeMethod(cancel, &QPushButton::click, Qt::QueuedConnection);
    }

    class Disk : public HCDiskModel {
    public:
        Disk(SteppedDocument* document, Opening& opening) : HCDiskModel(document), m_opening(opening) {}
        bool isWarningOnOpen() override
        {
            ++m_opening.warningChecks;
            return false;
        }
        std::unique_ptr<HCListing> attributesOfFilesInArchiveOfType(const QString&) override
        {
            auto listing = std::make_unique<HCListing>();
            for (int i = 0; i < 3000; ++i) {
                auto record = std::make_unique<HCEntryRecord>();
                record->setLeaf(true);
                record->setIndex(i);
                listing->insert(QStringLiteral("d%1/f%2").arg(i % 7).arg(i), std::move(record));
            }
            return listing;
        }

    private:
        Opening& m_opening;
    };
    bool makeModels(const QString&, bool) override
    {
        setModels(std::make_unique<HCZipTreeModel>(this), std::make_unique<Disk>(this, m_opening));
        return true;
    }
    void presentOpenFailure(const QString& path) override { m_opening.failures << path; }

private:
    Opening& m_opening;
};

bool anyWindowShown()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            return true;
    return false;
}
}  // namespace

TEST(WindowOpeningCancel, CancelAtEveryStepClosesTheDocumentAndShowsNoWindow)
{
    TempFolder temp;
    const QString path = qpath(temp.path()) + "/large.zip";
    writeFile(path.toStdString(), "listed by the test's model");
    WindowShell shell;
    Opening opening;
    QPointer<SteppedDocument> made;
    shell.controller.registerDocumentType({HCZipArchiveType, {"zip"}, {}, [&] {
                                               const int cancelAt = opening.cancelAt;
                                               opening = Opening();
                                               opening.cancelAt = cancelAt;
                                               made = new SteppedDocument(opening);
                                               return made.data();
                                           }});

    // Left alone, the opening takes every step and then shows its window.
    HCMainWinController* window = shell.open(path);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(made);
    const int steps = opening.steps;
    EXPECT_GE(opening.windowSteps, 2) << "the window's making is served";
    EXPECT_GT(steps, opening.windowSteps) << "and so is the tree's";
    EXPECT_EQ(made->openWindow(), nullptr);
    EXPECT_TRUE(window->window()->isVisible());
    // Once it shows, the window asks once whether the opening has a warning.
    QCoreApplication::processEvents();
    EXPECT_EQ(opening.warningChecks, 1);
    made->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(anyWindowShown());

    for (opening.cancelAt = 1; opening.cancelAt <= steps; ++opening.cancelAt) {
        SCOPED_TRACE(opening.cancelAt);
        Document* opened = shell.controller.openDocumentWithContentsOfFile(path, true);
        EXPECT_TRUE(!opened || opened->isClosed());
        EXPECT_TRUE(opening.failures.isEmpty()) << "a cancelled opening is no failure";
        EXPECT_FALSE(made && made->openWindow());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(shell.controller.documents().isEmpty());
        EXPECT_FALSE(made) << "the document is gone";
        EXPECT_FALSE(anyWindowShown());
        QCoreApplication::processEvents();
        EXPECT_EQ(opening.warningChecks, 0) << "no window, no warning";
    }
}
