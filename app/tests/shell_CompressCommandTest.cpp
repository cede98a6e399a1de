// The Compress commands: two panels (the files, then the folder), then a
// windowless document compresses each file into one of its own; the items
// are offered again once the panels are gone, and cancelling either panel
// makes nothing.
#include "Application.h"
#include "HCDocController.h"
#include "HCDocument.h"
#include "IsolatedHome.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using halcyon::test::runCommand;

// Answers the panel of that name when it shows: the names in the folder, or
// a cancel for an empty list.
struct PanelAnswer {
    // The object name of the dialog that this answer is for.
    QString panel;
    QString folder;
    // Names relative to the folder; for the destination panel, the name of a subfolder.
    QStringList names;
};

// The command under test does not return until its panels are done, so the answers have to come
// from inside. A repeating timer, served while a panel is up, looks for the visible dialog that
// the first remaining answer names. The answers are thus used strictly in the order given.
class PanelAnswerer : public QObject {
public:
    explicit PanelAnswerer(QList<PanelAnswer> answers, HCDocController* controller)
        : m_answers(std::move(answers))
        , m_controller(controller)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { answer(); });
        m_timer.start(30);
    }
    // One entry for each panel answered, in order: whether the menu item was enabled while that
    // panel was up.
    QList<bool> offeredWhileAsking;
    QStringList titles;

private:
    void answer()
    {
        // With the answers used up, further ticks do nothing; a panel that the test did not expect
        // would get no answer.
        if (m_answers.isEmpty())
            return;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* panel = qobject_cast<QFileDialog*>(widget);
            if (!panel || !panel->isVisible() || panel->objectName() != m_answers.first().panel)
                continue;
            // Taken off the list before the panel is closed, so that a later tick looks for the
            // next panel and not for this one again.
            const PanelAnswer answer = m_answers.takeFirst();
            QAction item;
            // Another Compress item than the one that the test triggers (26003): the check covers
            // a sibling command, not just the running one.
            setMenuTag(&item, 26002);
            offeredWhileAsking << m_controller->validateMenuItem(&item);
            titles << panel->windowTitle() + u'|' + panel->labelText(QFileDialog::Accept);
            if (answer.names.isEmpty()) {
                panel->reject();
                return;
            }
            panel->setDirectory(answer.folder);
            // Several names go into the field in quotes with spaces between, as in "a.txt"
            // "b.txt", which QFileDialog splits into files; a single name goes in bare.
            QStringList quotedNames;
            for (const QString& name : answer.names)
                quotedNames << u'"' + name + u'"';
            if (auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                field->setText(answer.names.size() == 1 ? answer.names.first() : quotedNames.join(u' '));
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(panel)->accept();
            return;
        }
    }

    QList<PanelAnswer> m_answers;
    HCDocController* m_controller;
    QTimer m_timer;
};

TEST(CompressCommand, EachChosenFileIsCompressedIntoTheChosenFolder)
{
    halcyon::test::IsolatedHome home;
    // Drops the shared defaults after the home is switched and again at the end, so that settings
    // are not carried from one test to another.
    UserDefaults::resetStandardUserDefaults();
    halcyon::test::TempFolder folder;
    const QString source = QString::fromStdString(folder.path());
    const QString destination = QString::fromStdString(folder.file("out"));
    // The folder must exist before the panel opens, since it is chosen there by name.
    ASSERT_TRUE(QDir().mkpath(destination));
    halcyon::test::writeFile(folder.file("a.txt"), std::string(5000, 'a'));
    halcyon::test::writeFile(folder.file("b.txt"), std::string(7000, 'b'));
    {
        Application app;
        HCDocController controller;
        app.setDelegate(&controller);
        controller.awakeFromNib();
        QAction item;
        setMenuTag(&item, 26003);

        // Cancelling the first panel, then the second, makes nothing.
        for (const QList<PanelAnswer>& answers :
             {QList<PanelAnswer>{{"HCCompressFilesPanel", source, {}}},
              QList<PanelAnswer>{{"HCCompressFilesPanel", source, {"a.txt"}},
                                 {"HCCompressDestinationPanel", source, {}}}}) {
            // A new answerer for each case: one answer cancels the first panel, two answers choose
            // a file and then cancel the second.
            PanelAnswerer answerer(answers, &controller);
            controller.compressFileAction(&item);
            EXPECT_TRUE(controller.documents().isEmpty());
            EXPECT_FALSE(answerer.offeredWhileAsking.contains(true));
        }
        EXPECT_FALSE(controller.isCompressing());

        PanelAnswerer answerer({{"HCCompressFilesPanel", source, {"a.txt", "b.txt"}},
                                {"HCCompressDestinationPanel", source, {"out"}}},
                               &controller);
        controller.compressFileAction(&item);
        EXPECT_EQ(answerer.offeredWhileAsking, QList<bool>({false, false}));
        ASSERT_EQ(answerer.titles.size(), 2);
        // Only the title is compared, up to the separator; the accept button's text after it is
        // left open. The second panel is compared whole.
        EXPECT_TRUE(answerer.titles[0].startsWith("Choose file(s) to compress:|"));
        EXPECT_EQ(answerer.titles[1], "Choose destination folder for compressed file(s):|Compress");
        EXPECT_FALSE(controller.isCompressing());
        // Two files were chosen, yet one document exists when the action returns: the files are
        // not all given documents at once.
        ASSERT_EQ(controller.documents().size(), 1);
        auto* document = qobject_cast<HCDocument*>(controller.documents().first());
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(document->fileType(), HCBzip2CompressedFileType);
        EXPECT_TRUE(document->windowControllers().isEmpty());
        // The work goes on in the event loop after the action has returned. An empty document list
        // marks its end, and the wait must come while the controller and the application still
        // exist.
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller.documents().isEmpty(); }, halcyon::test::kHangMs));
    }
    UserDefaults::resetStandardUserDefaults();
    QStringList made = QDir(destination).entryList(QDir::Files);
    made.sort();
    EXPECT_EQ(made, QStringList({"a.txt.bz2", "b.txt.bz2"}));
    for (const char* name : {"a.txt", "b.txt"}) {
        const std::string packed = folder.file(std::string("out/") + name + ".bz2");
        // An independent bzip2 unpacks the result, and cmp compares it with the source byte by
        // byte. The status of the pipe is that of cmp, which also fails when the output is too
        // short.
        EXPECT_EQ(runCommand({"sh", "-c", "bzip2 -dc '" + packed + "' | cmp - '" + folder.file(name) + "'"}).status, 0);
    }
}

}  // namespace
