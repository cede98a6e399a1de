/*
 * Exercises DocumentController with small document and window classes whose answers the tests set:
 * choosing a type for a file, opening each file once, and closing documents through their windows.
 * A registered factory makes the document, the document makes its windows, and closing the last
 * window closes the document, which then leaves the controller's list. Deletion is deferred, so
 * tests that depend on it deliver the DeferredDelete events by hand.
 */
#include "DocumentController.h"
#include "IsolatedHome.h"
#include "WindowController.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <gtest/gtest.h>

namespace {
// allowClose is the answer to performClose, and onWillClose lets a test look at or change the
// state in the middle of a close.
struct Window : WindowController {
    bool allowClose = true;
    std::function<void(Window*)> onWillClose;
    bool windowShouldClose() override { return allowClose; }
    void windowWillClose() override
    {
        if (onWillClose)
            onWillClose(this);
    }
};

struct Doc : Document {
    bool readable = true;
    int closes = 0;
    // A close that waits for running work before the document goes.
    bool closeUnderWay = false;
    // Static because the windows are made while the controller opens the document, before a test
    // holds a pointer to it. A test that changes it has to set it back to 1 for the others.
    static inline int windowsPerDocument = 1;
    bool readFromFile(const QString&, const QString&) override { return readable; }
    bool isClosing() const override { return closeUnderWay || Document::isClosing(); }
    // Counts each call, even one that finds the document already closed, so that a doubled close
    // shows up.
    void close() override
    {
        ++closes;
        Document::close();
    }
    void makeWindowControllers() override
    {
        for (int i = 0; i < windowsPerDocument; ++i)
            addWindowController(new Window);
    }
};

// Collects the messages instead of showing a box, so that tests can count them.
struct Controller : DocumentController {
    QStringList errors;
    void presentError(const QString& message) override { errors << message; }
};

QString makeFile(const halcyon::test::IsolatedHome& home, const QString& name)
{
    const QString path = home.path() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
    return path;
}
}  // namespace

TEST(DocumentController, PicksTheTypeByExtensionThenByMimeType)
{
    Controller controller;
    // "Z" and "z" belong to different types, so the exact spelling has to win. "JAR" has no exact
    // match and falls back to "jar" regardless of case. None of these types has a factory, which
    // is enough for looking up types.
    controller.registerDocumentType({"UNIX Compressed File", {"Z"}, {"application/x-compress"}, {}});
    controller.registerDocumentType({"Pack", {"z"}, {}, {}});
    controller.registerDocumentType({"ZIP Archive", {"zip", "jar"}, {"application/zip"}, {}});
    EXPECT_EQ(controller.typeFromFileExtension("Z"), "UNIX Compressed File");
    EXPECT_EQ(controller.typeFromFileExtension("z"), "Pack");
    EXPECT_EQ(controller.typeFromFileExtension("JAR"), "ZIP Archive");
    EXPECT_EQ(controller.typeFromFileExtension("rar"), "");
    EXPECT_EQ(controller.fileExtensionsFromType("ZIP Archive"), (QStringList{"zip", "jar"}));

    halcyon::test::IsolatedHome home;
    const QString unnamed = home.path() + "/archive-without-extension";
    QFile f(unnamed);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A ZIP local header signature padded with zeros. With no extension in the name, only the
    // content can lead to application/zip and from there to the type.
    f.write(QByteArray("PK\x03\x04", 4) + QByteArray(60, '\0'));
    // Closed here so that the bytes are on disk before the type is looked up.
    f.close();
    EXPECT_EQ(controller.typeForFile(unnamed), "ZIP Archive");

    // Registering a name again replaces it; without a factory nothing opens.
    controller.registerDocumentType({"ZIP Archive", {"zip"}, {}, {}});
    // Still three, since the second "ZIP Archive" took the place of the first.
    EXPECT_EQ(controller.documentTypes().size(), 3);
    EXPECT_EQ(controller.makeDocumentOfType("ZIP Archive"), nullptr);
}

TEST(DocumentController, OpensEachFileOnceAndReportsWhatNoDocumentCanRead)
{
    halcyon::test::IsolatedHome home;
    Controller controller;
    controller.registerDocumentType({"Test", {"tst"}, {}, [] { return new Doc; }});
    const QString file = makeFile(home, "one.tst");

    Document* doc = controller.openDocumentWithContentsOfFile(file, true);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->fileType(), "Test");
    EXPECT_EQ(doc->displayName(), "one.tst");
    // The same file spelled differently, with "/./" in its path, has to give the document that is
    // already open.
    EXPECT_EQ(controller.openDocumentWithContentsOfFile(home.path() + "/./one.tst", true), doc);
    EXPECT_EQ(controller.documents().size(), 1);
    QWidget* window = doc->windowControllers().value(0)->window();
    EXPECT_EQ(controller.documentForWindow(window), doc);

    // An extension without a type and a missing file each give a null document and one message,
    // two in all.
    EXPECT_EQ(controller.openDocumentWithContentsOfFile(makeFile(home, "other.xyz"), true), nullptr);
    EXPECT_EQ(controller.openDocumentWithContentsOfFile(home.path() + "/missing.tst", true), nullptr);
    EXPECT_EQ(controller.errors.size(), 2);

    // This type's document is made but refuses to read. It must not stay in the list, and the
    // controller adds no message of its own.
    controller.registerDocumentType({"Broken", {"bad"}, {}, [] {
                                         auto* d = new Doc;
                                         d->readable = false;
                                         return d;
                                     }});
    EXPECT_EQ(controller.openDocumentWithContentsOfFile(makeFile(home, "x.bad"), true), nullptr);
    EXPECT_EQ(controller.errors.size(), 2);  // the document speaks for itself
    EXPECT_EQ(controller.documents().size(), 1);
    doc->close();
}

TEST(DocumentController, AFileOpenedAgainWhileItsDocumentClosesOpensInANewWindow)
{
    halcyon::test::IsolatedHome home;
    Controller controller;
    controller.registerDocumentType({"Test", {"tst"}, {}, [] { return new Doc; }});
    const QString file = makeFile(home, "again.tst");
    // The cast holds because the factory registered above makes nothing but Doc.
    auto* closing = static_cast<Doc*>(controller.openDocumentWithContentsOfFile(file, true));
    ASSERT_NE(closing, nullptr);
    // The file comes again while its window is gone and the document's close
    // still waits, as a hand-over does during that wait.
    Document* again = nullptr;
    // Runs inside performClose. closeUnderWay is set first, so that isClosing() is already true
    // when the file is opened again; otherwise the controller could hand back the document that is
    // going away.
    static_cast<Window*>(closing->windowControllers().value(0))->onWillClose = [&](Window*) {
        closing->closeUnderWay = true;
        again = controller.openDocumentWithContentsOfFile(file, true);
    };
    closing->windowControllers().value(0)->performClose(nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, closing);
    ASSERT_EQ(again->windowControllers().size(), 1);
    EXPECT_TRUE(again->windowControllers().value(0)->window()->isVisible());
    // Once performClose has returned, the old document is off the list and only the new one
    // remains.
    EXPECT_EQ(controller.documents(), QList<Document*>{again});
    again->close();
    // deleteLater needs an event loop, and none runs here, so the pending deletions are delivered
    // directly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(DocumentController, TheDocumentClosesWithItsLastWindowAndAWindowMayRefuse)
{
    Controller controller;
    controller.registerDocumentType({"Test", {"tst"}, {}, [] { return new Doc; }});
    // Set just for this one open and put back at once, before an assertion can leave the test
    // early.
    Doc::windowsPerDocument = 2;
    Document* doc = controller.openUntitledDocumentOfType("Test", true);
    Doc::windowsPerDocument = 1;
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->displayName(), "Untitled");
    // Turns null when the document is destroyed, which tells a document that is really deleted
    // from one that is merely closed.
    QPointer<Document> alive(doc);
    auto* first = static_cast<Window*>(doc->windowControllers()[0]);
    auto* second = static_cast<Window*>(doc->windowControllers()[1]);

    second->allowClose = false;
    second->performClose(nullptr);
    EXPECT_EQ(doc->windowControllers().size(), 2);

    bool sawOwnWindowDetached = false;
    // While a window says goodbye, the controller no longer finds a document for it, but the
    // window itself can still reach its document.
    first->onWillClose = [&](Window* w) {
        sawOwnWindowDetached = controller.documentForWindow(w->window()) == nullptr && w->document() == doc;
    };
    first->performClose(nullptr);
    EXPECT_TRUE(sawOwnWindowDetached);
    EXPECT_EQ(doc->windowControllers().size(), 1);
    EXPECT_FALSE(doc->isClosed());

    // allowClose is still false here: close() skips the question that performClose() asks.
    second->close();  // without asking
    EXPECT_TRUE(doc->isClosed());
    EXPECT_TRUE(controller.documents().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

TEST(DocumentController, AWindowThatClosesItsDocumentAsItGoesClosesItOnce)
{
    Controller controller;
    controller.registerDocumentType({"Test", {"tst"}, {}, [] { return new Doc; }});
    auto* doc = static_cast<Doc*>(controller.openUntitledDocumentOfType("Test", true));
    ASSERT_NE(doc, nullptr);
    // As the archive window does: the last window closes its document itself.
    auto* window = static_cast<Window*>(doc->windowControllers().value(0));
    // The hook finds the list empty because the window is taken off its document before
    // windowWillClose runs. It closes the document from inside the window's own close, and the
    // count of 1 shows that close() is not called again afterwards.
    window->onWillClose = [doc](Window*) {
        if (doc->windowControllers().isEmpty())
            doc->close();
    };
    window->performClose(nullptr);
    EXPECT_TRUE(doc->isClosed());
    EXPECT_EQ(doc->closes, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(DocumentController, AnErrorShowsTheFileNameItHoldsAsItIs)
{
    // The real class, not the subclass above, because the message box itself is under test.
    DocumentController controller;
    // Text that looks like HTML: a label that detects its format would render the tags and hide
    // part of the file name.
    const QString message = "Cannot open file \"<h1>Big <i>cut.zip\".";
    controller.presentError(message);
    QMessageBox* shown = nullptr;
    // presentError returns while its box is still open, so the box is found among the visible
    // top-level widgets.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            shown = box;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), message);
    for (QLabel* label : shown->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    shown->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
