// The open window: it grows to ask a question keeping its top edge and its
// horizontal centre, runs modally until the answer, stores the answer and
// shrinks back to its progress page before the listing goes on.
#include "HCDiskModel.h"
#include "HCDocument.h"
#include "HCEntryRecord.h"
#include "HCListing.h"
#include "HCOpenDocTabView.h"
#include "HCZipTreeModel.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {
// A tool tip as it shows: markup taken as markup.
QString shownText(const QString& toolTip)
{
    QTextDocument shown;
    // Entities turn back into characters and tags vanish: "&lt;b&gt;" comes out as "<b>", while a
    // bare "<b>" would leave nothing. A name that was not escaped therefore shows up as a
    // difference.
    shown.setHtml(toolTip);
    return shown.toPlainText();
}

// Opens the window functions of the document to the tests and adds a way to answer a modal
// question from the same thread that is held up by it.
class WindowDocument : public HCDocument {
public:
    using HCDocument::closeOpenWindow;
    using HCDocument::showOpenWindow;

    // Finds a control by object name. The open window must exist; the result is null where no
    // child has that name and type.
    template <typename T> T* part(const char* name) const { return openWindow()->findChild<T*>(name); }

    // Shows the question and answers it from inside the modal run; a run
    // that never ends is broken off after a few seconds.
    bool ask(int tab, std::function<void()> answer)
    {
        // Both flags outlive the queued call, since the tab switch below returns only after the
        // modal run. The zero timer is set before that run starts and fires inside it, when the
        // question is already up.
        bool answered = false;
        QTimer::singleShot(0, this, [&] {
            answer();
            answered = true;
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // Closing the window is what breaks off the modal run, so that the test fails instead of
        // hanging.
        connect(&watchdog, &QTimer::timeout, this, [this] { closeOpenWindow(); });
        watchdog.start(5000);
        showTabWithIndex(tab);
        // Must be read before stop(): a single-shot timer that is still active has not fired, so
        // the question ended by its answer and not by the five second limit.
        const bool ended = watchdog.isActive();
        watchdog.stop();
        return answered && ended;
    }
};

TEST(DocumentOpenWindowTest, PasswordQuestionGrowsAsksAndShrinksBack)
{
    WindowDocument doc;
    doc.showOpenWindow("/archives/secret files.rar");
    QDialog* window = doc.openWindow();
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Halcyon");
    EXPECT_EQ(window->size(), QSize(320, 67));
    EXPECT_EQ(shownText(doc.part<QLabel>("openFileTextField")->toolTip()), "Opening file \"secret files.rar\"");
    const QRect before = window->geometry();

    // Letters outside ASCII and a symbol outside Latin-1 show that the password survives being
    // stored as bytes.
    const QString password = QString::fromUtf8("pässwörd ✓");
    QRect asking;
    ASSERT_TRUE(doc.ask(1, [&] {
        // Noted while the question is up, because the window has shrunk again by the time ask()
        // returns.
        asking = window->geometry();
        EXPECT_EQ(doc.part<QLabel>("passwordInfoTextField")->text(),
                  "Password required to open file \"secret files.rar\".");
        doc.part<QLineEdit>("passwordTextField")->setText(password);
        doc.part<QPushButton>("passwordOKButton")->click();
    }));
    EXPECT_EQ(asking.size(), QSize(420, 174));
    EXPECT_EQ(asking.top(), before.top());
    // Growing from 320 to 420 adds 100 in width; half of it on the left keeps the centre in place.
    EXPECT_EQ(asking.left(), before.left() - 50);
    EXPECT_EQ(window->size(), QSize(320, 67));
    EXPECT_EQ(doc.openTabView()->currentIndex(), 0);

    const QVariantMap parameters = doc.fileParameters();
    // The password is the sole key, so nothing else of the question ends up in the parameters.
    EXPECT_EQ(parameters.keys(), QStringList{HCFilePasswordKey});
    EXPECT_EQ(HCPasswordFromData(parameters[HCFilePasswordKey].toByteArray()), password);
    doc.closeOpenWindow();
}

TEST(DocumentOpenWindowTest, DiskImageModeQuestionStoresTheChosenTag)
{
    WindowDocument doc;
    doc.showOpenWindow("/images/disk.dmg");
    QSize asking;
    ASSERT_TRUE(doc.ask(2, [&] {
        asking = doc.openWindow()->size();
        EXPECT_EQ(doc.part<QLabel>("openTypeInfoTextField")->text(), "Choose how to open disk image \"disk.dmg\".");
        doc.part<QRadioButton>("openReadWriteCell")->setChecked(true);
        doc.part<QPushButton>("openTypeOKButton")->click();
    }));
    EXPECT_EQ(asking, QSize(420, 191));
    // Checked before the second question, so that the read-only tag found later must come from the
    // second answer and not from a starting value.
    EXPECT_NE(doc.openType(), HCOpenReadOnlyTag);

    // The same window is asked again, which also shows that a finished question leaves it fit for
    // another.
    ASSERT_TRUE(doc.ask(2, [&] {
        doc.part<QRadioButton>("openReadOnlyCell")->setChecked(true);
        doc.part<QPushButton>("openTypeOKButton")->click();
    }));
    EXPECT_EQ(doc.openType(), HCOpenReadOnlyTag);
    // The chosen mode is kept in openType() alone and does not get into the file parameters.
    EXPECT_TRUE(doc.fileParameters().isEmpty());
    doc.closeOpenWindow();
}

// A read that worked leaves the open window up for the archive window's
// making; where no window is made, it goes once the events are served.
void expectOpenWindowGoesWithoutArchiveWindow(const WindowDocument& doc)
{
    // The window must still be there before any events are served; its removal waits in the queue
    // until processEvents().
    EXPECT_NE(doc.openWindow(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(doc.openWindow(), nullptr);
}

// A document whose listing asks one question of the open window and notes
// the answer; its open window is real.
class AskingDocument : public WindowDocument {
public:
    // The tab index of the question: 1 asks for the password, 2 for the way to open a disk image.
    // The listing below chooses its call by it.
    int question = 1;
    int modeAnswer = 0;
    // Whether the document was already cancelling when the question returned to the listing.
    bool sawCancelling = false;
    QStringList failures;
    // Runs in the open window's modal run, once the question is up.
    std::function<void()> answer;

    bool open(const QString& path)
    {
        setFileName(path);
        QTimer answering;
        // The question comes up somewhere inside the read, at a moment the test cannot know, so a
        // timer looks for its tab every 10 ms.
        answering.setInterval(10);
        connect(&answering, &QTimer::timeout, this, [&] {
            if (openTabView() && openTabView()->currentIndex() == question && answer)
                std::exchange(answer, nullptr)();
        });
        answering.start();
        // A question that is never answered ends the test, not the run.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, this, [this] { closeOpenWindow(); });
        watchdog.start(5000);
        // The type is a disk image for both questions; which one is asked depends on the field
        // alone, not on the file.
        return readFromFile(path, HCDiskImageType);
    }

protected:
    class Disk : public HCDiskModel {
    public:
        explicit Disk(AskingDocument* document) : HCDiskModel(document), m_document(document) {}
        // Takes the place of the real listing: it asks, notes the outcome and returns no entries.
        // Neither path in the tests needs to exist.
        std::unique_ptr<HCListing> attributesOfFilesInArchiveOfType(const QString&) override
        {
            if (m_document->question == 1)
                m_document->askOpenPassword();
            else
                m_document->modeAnswer = m_document->askOpenMode();
            // Read directly after the answer, since this is the moment when a real listing would
            // have to decide whether to go on.
            m_document->sawCancelling = m_document->isCancelling();
            return std::make_unique<HCListing>();
        }

    private:
        AskingDocument* m_document;
    };

    bool makeModels(const QString&, bool) override
    {
        setModels(std::make_unique<HCZipTreeModel>(this), std::make_unique<Disk>(this));
        return true;
    }
    // Collects the path instead of presenting the failure, so the tests can count failures.
    void presentOpenFailure(const QString& path) override { failures << path; }
};

TEST(DocumentOpenWindowTest, ReturnConfirmsEitherQuestion)
{
    for (const int question : {1, 2}) {
        SCOPED_TRACE(question);
        AskingDocument doc;
        doc.question = question;
        doc.answer = [&] {
            if (question == 1) {
                auto* field = doc.part<QLineEdit>("passwordTextField");
                field->setText("typed");
                // The key goes to the field being typed in, not to the OK button: Return has to
                // work from where the user is.
                QTest::keyClick(field, Qt::Key_Return);
            } else {
                // Read and write is picked so that the answer differs from the read-only one that
                // a cancelled question gives.
                doc.part<QRadioButton>("openReadWriteCell")->setChecked(true);
                QTest::keyClick(doc.part<QRadioButton>("openReadWriteCell"), Qt::Key_Return);
            }
        };
        EXPECT_TRUE(doc.open("/archives/locked.dmg"));
        EXPECT_FALSE(doc.answer) << "never asked";
        if (question == 1) {
            EXPECT_EQ(HCPasswordFromData(doc.fileParameters()[HCFilePasswordKey].toByteArray()), "typed");
        } else {
            EXPECT_EQ(doc.modeAnswer, HCOpenReadWriteTag);
        }
        EXPECT_FALSE(doc.sawCancelling);
        expectOpenWindowGoesWithoutArchiveWindow(doc);
    }
}

TEST(DocumentOpenWindowTest, EscapeOnEitherQuestionCancelsTheOpening)
{
    for (const int question : {1, 2}) {
        SCOPED_TRACE(question);
        AskingDocument doc;
        doc.question = question;
        // A password from before the question. Escape must leave it as it is, neither cleared nor
        // replaced by the empty field.
        doc.setFileParameters({{HCFilePasswordKey, HCPasswordData("earlier")}});
        doc.answer = [&] {
            QTest::keyClick(question == 1 ? static_cast<QWidget*>(doc.part<QLineEdit>("passwordTextField"))
                                          : doc.part<QRadioButton>("openReadWriteCell"),
                            Qt::Key_Escape);
        };
        EXPECT_FALSE(doc.open("/images/disk.dmg"));
        EXPECT_FALSE(doc.answer) << "never asked";
        // The listing is told to stop, and a disk image is not made into a
        // working copy on the way.
        EXPECT_TRUE(doc.sawCancelling);
        if (question == 2) {
            EXPECT_EQ(doc.modeAnswer, HCOpenReadOnlyTag);
        }
        EXPECT_EQ(HCPasswordFromData(doc.fileParameters()[HCFilePasswordKey].toByteArray()), "earlier");
        EXPECT_TRUE(doc.failures.isEmpty()) << "a cancelled opening is no failure";
        EXPECT_EQ(doc.openWindow(), nullptr);
    }
}

// A document with a real open window whose listing names some files, and
// whose tree model can act while it adds up the folders' sizes, after the
// tree stands and the bar is full.
class FinishingDocument : public WindowDocument {
public:
    // Called on the way through the sizing, with the document being opened; may be empty.
    std::function<void(FinishingDocument&)> whileSizing;
    QStringList failures;

    bool open(const QString& path)
    {
        setFileName(path);
        return readFromFile(path, HCZipArchiveType);
    }

protected:
    class Tree : public HCZipTreeModel {
    public:
        explicit Tree(FinishingDocument* document) : HCZipTreeModel(document), m_document(document) {}
        // Runs the hook first and the real adding up after it, so the sizes come out right whether
        // or not the hook did something.
        void calculateSizesForAllNodes() override
        {
            if (m_document->whileSizing)
                m_document->whileSizing(*m_document);
            HCZipTreeModel::calculateSizesForAllNodes();
        }

    private:
        FinishingDocument* m_document;
    };
    class Disk : public HCDiskModel {
    public:
        using HCDiskModel::HCDiskModel;
        std::unique_ptr<HCListing> attributesOfFilesInArchiveOfType(const QString&) override
        {
            auto listing = std::make_unique<HCListing>();
            // Only files are listed, as "d1/f8" for i = 8, spread over seven folders; the folder
            // nodes are left to the tree model.
            for (int i = 0; i < 3000; ++i) {
                auto record = std::make_unique<HCEntryRecord>();
                record->setLeaf(true);
                record->setIndex(i);
                record->setSizeNumber(10);
                listing->insert(QStringLiteral("d%1/f%2").arg(i % 7).arg(i), std::move(record));
            }
            return listing;
        }
    };

    bool makeModels(const QString&, bool) override
    {
        setModels(std::make_unique<Tree>(this), std::make_unique<Disk>(this));
        return true;
    }
    void presentOpenFailure(const QString& path) override { failures << path; }
};

TEST(DocumentOpenWindowTest, CancelClickedAfterTheTreeStandsStillStopsTheOpening)
{
    for (const bool cancels : {false, true}) {
        SCOPED_TRACE(cancels ? "cancelled" : "left alone");
        FinishingDocument doc;
        bool cancelShown = false;
        doc.whileSizing = [&](FinishingDocument& opening) {
            auto* cancel = opening.part<QPushButton>("openCancelButton");
            ASSERT_NE(cancel, nullptr);
            // Noted at the moment of the hook, since the window may be gone once open() returns.
            cancelShown = cancel->isVisibleTo(opening.openWindow()) && cancel->isEnabled();
            // The click waits in the queue, as the user's does while the
            // main thread works.
            if (cancels)
                QMetaObject::invokeMethod(cancel, &QPushButton::click, Qt::QueuedConnection);
        };
        // The queued click does nothing until events are served. The opening can therefore return
        // false only if it serves them after the sizing and looks at the cancel once more before
        // it ends.
        EXPECT_EQ(doc.open("/archives/large.zip"), !cancels);
        EXPECT_TRUE(cancelShown);
        EXPECT_TRUE(doc.failures.isEmpty()) << "a cancelled opening is no failure";
        if (cancels) {
            EXPECT_EQ(doc.openWindow(), nullptr);
        } else {
            expectOpenWindowGoesWithoutArchiveWindow(doc);
            // 3000 files of 10 bytes each, added up through the folders to the root.
            EXPECT_EQ(HCRecord(doc.treeModel()->root())->sizeNumber(), 30000u);
        }
    }
}

}  // namespace

TEST(DocumentOpenWindowTest, AFileNameIsShownAsItIsNeverAsMarkup)
{
    WindowDocument doc;
    // Holds a tag that would vanish and an image that would be loaded if the name were read as
    // markup.
    const QString name = "<b>bold<img src=x>.zip";
    doc.showOpenWindow("/archives/" + name);
    ASSERT_NE(doc.openWindow(), nullptr);
    // The labels of the two questions are checked too, though their pages are not showing: they
    // carry the file name as well.
    for (const char* label : {"openFileTextField", "passwordInfoTextField", "openTypeInfoTextField"})
        EXPECT_EQ(doc.part<QLabel>(label)->textFormat(), Qt::PlainText) << label;
    // The tool tip is read as markup, unlike the labels, so here the name has to be escaped to
    // come out unchanged.
    EXPECT_EQ(shownText(doc.part<QLabel>("openFileTextField")->toolTip()), "Opening file \"" + name + "\"");
    doc.closeOpenWindow();
}
