// The plug-in's commands as the host carries them out: its real menu for a
// selection, an item chosen, and the panels it opens answered as a user
// would: Extract To with the folder panel, then the recent and favourite
// destinations that use leaves, the settings panels when the preferences
// say "ask", and a password-protected archive from the menu.
#include "jobs_Support.h"

#include "HalcyonCMMenu.h"
#include "HalcyonCMPlugIn.h"
#include "MenuSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QSlider>
#include <QTimer>

#include <gtest/gtest.h>

using namespace plugintest;

namespace {

class MenuCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!halcyon::test::haveCommand("zip") || !halcyon::test::haveCommand("unzip"))
            GTEST_SKIP() << "zip or unzip is missing";
        // The factory makes the plug-in's own controller, as in the host.
        m_instance = HalcyonCMPlugInFactory(nullptr, &cm::kContextualMenuTypeID());
        ASSERT_NE(m_instance, nullptr);
        controller = HCMCocoaController::sharedController();
        ASSERT_NE(controller, f.controller.get());
        writeBytes(f.path("items/a.txt"), "alpha\n");
        writeBytes(f.path("items/b.txt"), QByteArray(40000, 'b'));
    }
    void TearDown() override
    {
        m_sessions.clear();
        while (m_instance && HalcyonCMPlugInRelease(m_instance) > 0) {
        }
        delete controller;
    }

    // The menu of a selection with every submenu filled.
    cm::MenuSession& menuFor(const QStringList& paths, int maxEntries = 1000)
    {
        cm::LoadedPlugIn plugIn;
        plugIn.bundle.browseMarker = HCMContentsMarker;
        plugIn.instance = m_instance;
        m_sessions.push_back(std::make_unique<cm::MenuSession>(QList<cm::LoadedPlugIn>{plugIn}, paths));
        cm::MenuSession& session = *m_sessions.back();
        EXPECT_TRUE(session.open());
        cm::EagerLimits limits;
        limits.clock = [] { return qint64(0); };  // the data decides what is listed
        limits.maxEntries = maxEntries;
        session.populateAll(limits, nullptr);
        return session;
    }

    static std::shared_ptr<cm::MenuItem> find(const cm::MenuRef& menu, const QString& title, cm::MenuRef* holder)
    {
        for (const auto& item : menu ? menu->items : std::vector<std::shared_ptr<cm::MenuItem>>()) {
            if (item->text == title) {
                *holder = menu;
                return item;
            }
            if (auto inner = find(item->submenu, title, holder))
                return inner;
        }
        return nullptr;
    }

    // Chooses the item, as the host does after the menu closed.
    bool choose(const QStringList& selection, const QString& title)
    {
        cm::MenuSession& session = menuFor(selection);
        cm::MenuRef holder;
        const auto item = find(session.root(), title, &holder);
        if (!item)
            return false;
        session.choose(item, holder);
        session.close();
        return true;
    }

    // Answers the next shown dialog of that kind when it appears.
    template <typename Dialog>
    void whenShown(std::function<void(Dialog*)> answer)
    {
        auto* timer = new QTimer(controller);
        QObject::connect(timer, &QTimer::timeout, [timer, answer] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<Dialog*>(widget);
                if (dialog && dialog->isVisible()) {
                    timer->stop();
                    timer->deleteLater();
                    answer(dialog);
                    return;
                }
            }
        });
        timer->start(20);
    }

    // Runs until every job has ended; password questions take the answers
    // in order, messages are noted and dismissed.
    JobLog finishJobs(QStringList passwords = {})
    {
        JobLog log;
        QElapsedTimer waited;
        waited.start();
        while (!controller->documents().isEmpty() && waited.elapsed() < 120000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            for (hcm::HCDocument* document : controller->documents()) {
                const int page = document->contentTabView()->currentIndex();
                if (page == 1 && (!document->diskModel() || document->diskModel()->isPaused())) {
                    log.messages << document->alertMessageTextField()->text();
                    document->alertDefaultButton()->click();
                } else if (page == 2) {
                    log.questions << document->passwordInfoTextField()->text();
                    document->askPasswordTextField()->setText(passwords.isEmpty() ? QString() : passwords.takeFirst());
                    (passwords.isEmpty() && log.questions.size() > 4 ? document->passAbortButton()
                                                                       : document->passConfirmButton())
                        ->click();
                }
                break;
            }
            QThread::msleep(5);
        }
        EXPECT_TRUE(controller->documents().isEmpty()) << "a job did not end";
        QApplication::processEvents();
        return log;
    }

    QString makeZip(const QString& name, const QStringList& options = {})
    {
        const QString archive = f.path(name);
        QStringList command{"zip", "-q", "-j"};
        command << options << archive << f.path("items/a.txt") << f.path("items/b.txt");
        std::vector<std::string> arguments;
        for (const QString& argument : command)
            arguments.push_back(argument.toStdString());
        EXPECT_EQ(runCommand(arguments).status, 0);
        return archive;
    }

    Fixture f;
    HCMCocoaController* controller = nullptr;

private:
    void* m_instance = nullptr;
    std::vector<std::unique_ptr<cm::MenuSession>> m_sessions;
};

TEST_F(MenuCommandsTest, ExtractToTheChosenFolderThenToItAsRecentAndToAFavorite)
{
    const QString archive = makeZip("pair.zip");
    const QString chosen = f.path("chosen");
    const QString favorite = f.path("favorite");
    QDir().mkpath(chosen);
    QDir().mkpath(favorite);
    f.prefs()->setFavoriteLocations({favorite});

    QString openedAt;
    whenShown<QFileDialog>([chosen, &openedAt](QFileDialog* panel) {
        openedAt = panel->directory().absolutePath();
        panel->setDirectory(chosen);
        panel->selectFile(chosen);
        static_cast<QDialog*>(panel)->accept();  // the dialog's own accept, as its button calls it
    });
    ASSERT_TRUE(choose({archive}, "Choose..."));
    JobLog log = finishJobs();
    EXPECT_TRUE(log.messages.isEmpty()) << log.messages.join('\n').toStdString();
    EXPECT_EQ(openedAt, f.path()) << "the panel opens at the archive's folder";
    // Two entries come out in a folder named after the archive.
    EXPECT_EQ(readBytes(chosen + "/pair/a.txt"), "alpha\n");
    EXPECT_EQ(f.prefs()->recentLocations(), QStringList{chosen});

    // The folder is now a recent destination: the next extraction there
    // takes a free name beside the first.
    ASSERT_TRUE(choose({archive}, "chosen"));
    log = finishJobs();
    EXPECT_TRUE(log.messages.isEmpty()) << log.messages.join('\n').toStdString();
    EXPECT_EQ(entries(chosen), QStringList({"pair", "pair 2"}));
    EXPECT_EQ(readBytes(chosen + "/pair 2/b.txt"), QByteArray(40000, 'b'));

    ASSERT_TRUE(choose({archive}, "favorite"));
    finishJobs();
    EXPECT_EQ(entries(favorite), QStringList{"pair"});

    // A recent folder that is gone: the notice, the entry leaves the list,
    // and nothing is extracted.
    ASSERT_TRUE(QDir(chosen).removeRecursively());
    ASSERT_TRUE(choose({archive}, "chosen"));
    ASSERT_NE(controller->alertWindow(), nullptr);
    EXPECT_TRUE(controller->alertWindow()->isVisible());
    EXPECT_TRUE(f.prefs()->recentLocations().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(chosen));
    controller->alertWindow()->hide();

    // Cancel in the folder panel starts nothing.
    whenShown<QFileDialog>([](QFileDialog* panel) { panel->reject(); });
    ASSERT_TRUE(choose({archive}, "Choose..."));
    EXPECT_TRUE(controller->documents().isEmpty());
    EXPECT_EQ(entries(f.path()), QStringList({"favorite", "items", "pair.zip"}));
}

TEST_F(MenuCommandsTest, WithTheSettingsSetToAskBothPanelsComeInTurnAndTheArchiveHasTheirSettings)
{
    f.prefs()->setZipNewArchiveAsk(30001);
    f.prefs()->setZipArchivingAsk(30001);
    QStringList shown;
    whenShown<QDialog>([this, &shown](QDialog* panel) {
        shown << panel->windowTitle();
        controller->zipArchiveCommentTextField()->setText("made from the menu");
        whenShown<QDialog>([this, &shown](QDialog* next) {
            shown << next->windowTitle();
            controller->passwordCheckbox()->setChecked(true);
            controller->passwordTextField()->setText("secret");
            controller->passConfirmTextField()->setText("secret");
            const int traditional = controller->encryptMethodButton()->findData(30007);
            controller->encryptMethodButton()->setCurrentIndex(traditional);
            controller->compressionLevelSlider()->setValue(9);
            controller->fileParamsOkButton()->click();
        });
        controller->archiveParamsOkButton()->click();
    });
    ASSERT_TRUE(choose({f.path("items/a.txt")}, "ZIP"));
    const JobLog log = finishJobs();
    EXPECT_TRUE(log.messages.isEmpty()) << log.messages.join('\n').toStdString();
    EXPECT_EQ(shown, QStringList({"Halcyon - New Archive Settings", "Halcyon - Archiving Settings"}));

    const std::string made = f.path("items/a.txt.zip").toStdString();
    EXPECT_NE(runCommand({"unzip", "-z", made}).output.find("made from the menu"), std::string::npos);
    EXPECT_EQ(runCommand({"unzip", "-P", "secret", "-t", made}).status, 0);
    EXPECT_NE(runCommand({"unzip", "-P", "wrong", "-t", made}).status, 0) << "the entries are encrypted";
}

TEST_F(MenuCommandsTest, APasswordProtectedArchiveIsBrowsedAndItsEntriesComeOutWithThePassword)
{
    const QString archive = makeZip("locked.zip", {"-P", "secret"});
    // Its names are listed without the password.
    cm::MenuSession& session = menuFor({archive});
    cm::MenuRef holder;
    ASSERT_TRUE(find(session.root(), "a.txt", &holder));
    session.close();

    ASSERT_TRUE(choose({archive}, "a.txt"));
    JobLog log = finishJobs({"wrong", "secret"});
    ASSERT_EQ(log.questions.size(), 2);
    EXPECT_TRUE(log.questions.at(1).startsWith("Incorrect password.")) << log.questions.at(1).toStdString();
    EXPECT_EQ(readBytes(f.path("a.txt")), "alpha\n");

    ASSERT_TRUE(choose({archive}, "Extract"));
    log = finishJobs({"secret", "secret"});
    EXPECT_TRUE(log.messages.isEmpty()) << log.messages.join('\n').toStdString();
    EXPECT_EQ(readBytes(f.path("locked/b.txt")), QByteArray(40000, 'b'));
    EXPECT_EQ(entries(f.path()), QStringList({"a.txt", "items", "locked", "locked.zip"})) << "no work folder is left";
}

// A name a Windows tool stored in its code page, with its UTF-8 form in a
// Unicode path field beside it, is browsed and extracted as that, as unzip,
// 7z and bsdtar read it.
TEST_F(MenuCommandsTest, ANameFromAWindowsToolIsBrowsedAndExtractedUnderItsUnicodeName)
{
    const QString archive = f.path("windows.zip");
    const CommandResult made = runCommand({"python3", "-c", R"PY(
import struct, sys, zipfile, zlib
class RawName(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits & ~0x800
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for raw, name in ((b'\xc4\xe3\xba\xc3.txt', '\u4f60\u597d.txt'), (b'd\x82j\x85/vu.txt', 'd\xe9j\xe0/vu.txt')):
        i = RawName(raw.decode('cp437'))
        i.raw = raw
        body = struct.pack('<BI', 1, zlib.crc32(raw)) + name.encode()
        i.extra = struct.pack('<HH', 0x7075, len(body)) + body
        z.writestr(i, name.encode())
)PY", archive.toStdString()});
    ASSERT_EQ(made.status, 0) << made.output;
    cm::MenuSession& session = menuFor({archive});
    cm::MenuRef holder;
    EXPECT_TRUE(find(session.root(), QString(u8"déjà"), &holder));
    session.close();

    ASSERT_TRUE(choose({archive}, QString(u8"你好.txt")));
    JobLog log = finishJobs();
    EXPECT_TRUE(log.messages.isEmpty()) << log.messages.join('\n').toStdString();
    EXPECT_EQ(readBytes(f.path(QString(u8"你好.txt"))), QString(u8"你好.txt").toUtf8());

    ASSERT_TRUE(choose({archive}, "Extract"));
    log = finishJobs();
    EXPECT_TRUE(log.messages.isEmpty()) << log.messages.join('\n').toStdString();
    EXPECT_EQ(readBytes(f.path(QString(u8"windows/déjà/vu.txt"))), QString(u8"déjà/vu.txt").toUtf8());
}

TEST_F(MenuCommandsTest, ABrowsedCompressedTarIsReadOnlyUntilItHasTooManyEntries)
{
    // 100,000 entries in about 620 KB: small enough to be listed at all.
    const QString archive = f.path("many.tar.gz");
    ASSERT_EQ(runCommand({"python3", "-c",
                          "import sys, tarfile\n"
                          "with tarfile.open(sys.argv[1], 'w:gz') as t:\n"
                          "    [t.addfile(tarfile.TarInfo('d%02d/f%06d' % (i % 100, i))) for i in range(100000)]\n",
                          archive.toStdString()})
                  .status,
              0);
    cm::MenuSession& session = menuFor({archive}, 1000);
    cm::MenuRef holder;
    const auto notice = find(session.root(), "Too many entries to list in this menu", &holder);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->attributes & cm::kMenuItemAttrDisabled);
    // The browse document read one entry past the limit, and its folders.
    ASSERT_EQ(controller->keyedDocuments().size(), 1);
    const hcm::HCDocument* browsed = controller->keyedDocuments().first();
    EXPECT_LE(browsed->treeModel()->nodes().size(), 1001 + 100 + 1);
    session.close();
    finishJobs();
}

}  // namespace
