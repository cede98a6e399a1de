// Single-file jobs as the user starts them: opening a compressed file that
// holds no archive, answering "Decompress" and choosing a folder; or the
// Compress command's windowless document. The job shows its panel, tells
// of failures in the alerts, and closes the panel and the document at
// every ending.
#include "TestSupport.h"
#include "models_TarSupport.h"

#include "HCButton.h"
#include "HCSingleFileCoder.h"
#include "HCSingleFilePanel.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <QPointer>
#include <QProgressBar>
#include <QTest>

using namespace halcyon::test;
using namespace halcyon::test::tar;

namespace {

// The line goes through sh, so pipes and redirections work. A pipeline reports the status of its
// last command, so in "gzip -c a | head -c 1500000" the early end of gzip does not count as a
// failure.
int shell(const std::string& line)
{
    return runCommand({"sh", "-c", line}).status;
}

// Keeps spaces and shell characters in a path literal. The path itself must hold no single quote,
// which would end the quoting.
std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// Hidden and system entries are listed too, so a partial output left under a dotted name or as a
// broken link would show up. The sorted order lets tests compare with a literal list.
QStringList filesIn(const std::string& folder)
{
    QStringList names = QDir(qpath(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// What one alert said, together with the state of the panel at that moment. A panelMaximum of -1
// means that no panel was visible, which keeps it apart from 0, the busy bar.
struct Alert {
    QString title;
    QString text;
    QString panelText;
    int panelMaximum = -1;
};

// Swaps the model's static question and alert hooks for lambdas that answer at once and record, so
// no dialog waits for a user. The jobs themselves run in the event loop, which the waiting helpers
// keep turning until the document is gone.
class SingleFileJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        out = folder.file("out");
        ASSERT_TRUE(QDir().mkpath(qpath(out)));
        // The hooks are shared by the whole process, so the current ones are kept before the
        // lambdas take their place.
        savedQuestion = HCTarDiskModel::decompressQuestion();
        savedDestination = HCTarDiskModel::decompressDestinationQuestion();
        savedAlert = HCTarDiskModel::singleFileAlert();
        HCTarDiskModel::decompressQuestion() = [this](const QString& name) {
            asked << name;
            return true;
        };
        // The member is read when the question is asked, not now, so a test can change the answer
        // between two openings. An empty string stands for a cancelled folder panel.
        HCTarDiskModel::decompressDestinationQuestion() = [this](const QString&) { return destination; };
        HCTarDiskModel::singleFileAlert() = [this](const QString& title, const QString& text) {
            // The panel has to be read inside the alert: by the time a test looks at the results,
            // the job has closed it.
            Alert alert{title, text, {}, -1};
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* shown = qobject_cast<HCSingleFilePanel*>(widget); shown && shown->isVisible()) {
                    alert.panelText = shown->text();
                    alert.panelMaximum = shown->progressIndicator()->maximum();
                }
            alerts.push_back(alert);
        };
    }
    // The lambdas hold a pointer to this fixture. Left in place, they would be called on a
    // destroyed object by whatever test uses the model next.
    void TearDown() override
    {
        HCTarDiskModel::decompressQuestion() = savedQuestion;
        HCTarDiskModel::decompressDestinationQuestion() = savedDestination;
        HCTarDiskModel::singleFileAlert() = savedAlert;
    }

    // Opens the file as the user does and waits until its job has closed
    // the document; false when the opening itself failed.
    bool openAndWait(const std::string& path, const QString& type)
    {
        auto* document = new QuietDocument;
        // The job's closing destroys the document, and the guard turns null at that moment. This
        // is the signal waited for below, and the raw pointer must not be used afterwards without
        // asking the guard.
        QPointer<QuietDocument> guard(document);
        if (!document->open(qpath(path), type)) {
            // No job took over the document, so nothing else would delete it.
            delete document;
            return false;
        }
        EXPECT_FALSE(document->hasUI());
        auto* model = qobject_cast<HCTarDiskModel*>(document->diskModel());
        // The panel is made once the destination has been chosen.
        (void)QTest::qWaitFor([&] { return guard.isNull() || (model && model->decompressPanel()); }, halcyon::test::kHangMs);
        // With a cancelled folder panel the document may be gone before a decompress panel was
        // ever made. Then the model pointer is stale, so the guard is tested first and the panel
        // stays null.
        if (guard && model)
            panel = dynamic_cast<HCSingleFilePanel*>(model->decompressPanel());
        EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 60000));
        EXPECT_TRUE(panel.isNull());
        return true;
    }

    // Compresses through a windowless document; the job closes it.
    HCTarDiskModel* startCompressing(const QStringList& files, const QString& type)
    {
        // The document is created without an owner here and goes away when its job ends;
        // documentGuard lets waitForTheDocumentToClose see that.
        auto* document = new QuietDocument;
        documentGuard = document;
        document->setFileType(type);
        document->setHasUI(false);
        document->compressFiles(files, type, qpath(out));
        auto* model = qobject_cast<HCTarDiskModel*>(document->diskModel());
        // The panel is fetched before the event loop runs again, so a test can inspect it or
        // connect to its bar before the job has moved on.
        if (model)
            panel = dynamic_cast<HCSingleFilePanel*>(model->decompressPanel());
        return model;
    }
    // Must follow startCompressing, which sets the guard. Waiting turns the event loop, and so
    // lets the job run; the panel has to be gone together with the document.
    void waitForTheDocumentToClose()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return documentGuard.isNull(); }, 60000));
        EXPECT_TRUE(panel.isNull());
    }

    TempFolder folder;
    std::string out;
    QString destination;
    QStringList asked;
    std::vector<Alert> alerts;
    // Both pointers clear themselves when their object is destroyed, so a null value proves the
    // closing instead of leaving a dangling address.
    QPointer<HCSingleFilePanel> panel;
    QPointer<QuietDocument> documentGuard;
    HCTarDiskModel::DecompressQuestion savedQuestion;
    HCTarDiskModel::DestinationQuestion savedDestination;
    HCTarDiskModel::SingleFileAlert savedAlert;
};

TEST_F(SingleFileJobTest, OpeningACompressedFileDecompressesItAsThePeerDoes)
{
    destination = qpath(out);
    // Half text, half noise, 1400000 bytes in all, so the coders meet data that shrinks and data
    // that does not.
    writeFile(folder.file("a"), sampleBytes(700000, 4, true) + sampleBytes(700000, 5, false));
    writeFile(folder.file("e"), "");
    const std::string a = quoted(folder.file("a"));
    // The make line writes the packed data to standard output, and the peer unpacks the finished
    // file for comparison. The output is the name expected in the destination, which is the
    // input's name without its last extension.
    struct Case {
        const char* name;
        QString type;
        std::string make;
        const char* peer;
        const char* output;
    };
    // The repeated commands build files of two gzip members or two bzip2 streams, which must come
    // out joined. The loop of 15 copies gives 15 * 1400000 = 21000000 bytes. Only 700 bytes go
    // into b9.Z, because compress cannot read back its own 9-bit output once the table is full.
    const std::vector<Case> cases{
        {"members.txt.gz", HCGzipCompressedFileType, "{ gzip -c " + a + "; gzip -c " + a + "; }", "gzip -dc",
         "members.txt"},
        // Zeros first: the opening reads it as an archive up to them, which is not all of it.
        {"blank.img.gz", HCGzipCompressedFileType, "{ head -c 1572864 /dev/zero; cat " + a + "; } | gzip -c",
         "gzip -dc", "blank.img"},
        // Larger than one step of the copy that the opening decoded.
        {"large.gz", HCGzipCompressedFileType, "for i in $(seq 15); do cat " + a + "; done | gzip -1 -c", "gzip -dc",
         "large"},
        {"empty.txt.gz", HCGzipCompressedFileType, "gzip -c " + quoted(folder.file("e")), "gzip -dc", "empty.txt"},
        {"cat.bz2", HCBzip2CompressedFileType, "{ bzip2 -c " + a + "; bzip2 -1c " + a + "; }", "bzip2 -dc", "cat"},
        {"pbzip2.bin.bz2", HCBzip2CompressedFileType, "pbzip2 -c -b1 -p2 " + a, "bzip2 -dc", "pbzip2.bin"},
        {"b9.Z", HCUnixCompressedFileType, "head -c 700 " + a + " | compress -b9 -c", "uncompress -c", "b9"},
        {"b12.Z", HCUnixCompressedFileType, "compress -b12 -c " + a, "uncompress -c", "b12"},
        {"b16.Z", HCUnixCompressedFileType, "compress -b16 -c " + a, "uncompress -c", "b16"},
    };
    // The mask can only be read by setting another one, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.file(c.name);
        const int made = shell(c.make + " > " + quoted(file));
        // A status of 2 comes from compress when its output is no smaller than the input; the file
        // is written all the same.
        ASSERT_TRUE(made == 0 || made == 2);
        ASSERT_EQ(shell(std::string(c.peer) + " " + quoted(file) + " > " + quoted(file + ".peer")), 0);
        ASSERT_TRUE(openAndWait(file, c.type));
        EXPECT_EQ(readFile(out + "/" + c.output), readFile(file + ".peer"));
        // The mode of any new file, however the output was made.
        struct stat st {};
        ASSERT_EQ(::stat((out + "/" + c.output).c_str(), &st), 0);
        // With a mask of 022, for example, this expects 0644. An output first made as a private
        // temporary file, with mode 0600, would fail here.
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    }
    // One question for each file opened, and no alert for a success.
    EXPECT_EQ(asked.size(), int(cases.size()));
    EXPECT_TRUE(alerts.empty());
}

TEST_F(SingleFileJobTest, DamagedInputsTellWhyAndLeaveNothing)
{
    destination = qpath(out);
    const std::string a = quoted(folder.file("a"));
    // Noise does not shrink, so the packed files stay near 2000000 bytes and cutting them at
    // 1500000 really removes data.
    writeFile(folder.file("a"), sampleBytes(2000000, 6, false));
    // A byte in the middle of the data, or a run of codes no table holds yet.
    const std::string flip = "python3 -c \"import sys; d = bytearray(sys.stdin.buffer.read()); "
                             "d[len(d) // 2] ^= 0xFF; sys.stdout.buffer.write(d)\"";
    // A gzip member ends with four bytes of CRC and four of length, both low byte first. The
    // eighth byte from the end is thus the first of the CRC.
    const std::string flipCheck = "python3 -c \"import sys; d = bytearray(sys.stdin.buffer.read()); "
                                  "d[-8] ^= 0xFF; sys.stdout.buffer.write(d)\"";
    // The last byte is the highest one of the stored length, so the data and its CRC stay right
    // and only the length disagrees.
    const std::string flipLength = "python3 -c \"import sys; d = bytearray(sys.stdin.buffer.read()); "
                                   "d[-1] ^= 0x01; sys.stdout.buffer.write(d)\"";
    // In a compress file about 256 codes of 9 bits take 288 bytes and 512 codes of 10 bits take
    // 640. With the 3-byte header, 11-bit codes start near byte 931. At byte 1000 the table holds
    // fewer than 1100 entries, so a code of all ones, 2047, is far beyond it.
    const std::string badCodes = "python3 -c \"import sys; d = bytearray(sys.stdin.buffer.read()); "
                                 "d[1000:1010] = b'\\xff' * 10; sys.stdout.buffer.write(d)\"";
    // The cause is the second line of the alert. It must tell input that ends too early from input
    // that is all there but wrong; dropping the last 3 bytes leaves 5 of the 8 closing bytes and
    // still counts as cut short.
    const struct {
        const char* name;
        QString type;
        std::string make;
        const char* cause;
    } cases[] = {
        {"cut.gz", HCGzipCompressedFileType, "gzip -c " + a + " | head -c 1500000", "The file is cut short."},
        {"bad.gz", HCGzipCompressedFileType, "gzip -c " + a + " | " + flip, "Its compressed data is damaged."},
        // Data that decodes whole but fails the member's CRC or length at its end.
        {"check.gz", HCGzipCompressedFileType, "gzip -c " + a + " | " + flipCheck, "Its compressed data is damaged."},
        {"length.gz", HCGzipCompressedFileType, "gzip -c " + a + " | " + flipLength, "Its compressed data is damaged."},
        {"trailer.gz", HCGzipCompressedFileType, "gzip -c " + a + " | head -c -3", "The file is cut short."},
        {"cut.bz2", HCBzip2CompressedFileType, "bzip2 -c " + a + " | head -c 1500000", "The file is cut short."},
        {"bad.bz2", HCBzip2CompressedFileType, "bzip2 -c " + a + " | " + flip, "Its compressed data is damaged."},
        {"bad.Z", HCUnixCompressedFileType, "compress -c " + a + " | " + badCodes, "Its compressed data is damaged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(shell(c.make + " > " + quoted(folder.file(c.name))), 0);
        // Cleared for each case, so that the count below proves exactly one alert per damaged
        // file.
        alerts.clear();
        ASSERT_TRUE(openAndWait(folder.file(c.name), c.type));
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, "File I/O error");
        EXPECT_EQ(alerts[0].text,
                  QString("An error occurred while decompressing file \"%1\".\n%2").arg(c.name, c.cause));
        EXPECT_EQ(alerts[0].panelText, QString("Decompressing file %1").arg(c.name));
        EXPECT_EQ(alerts[0].panelMaximum, 0);  // busy
        EXPECT_TRUE(filesIn(out).isEmpty());
    }
    writeFile(folder.file("plain.gz"), std::string(3000, 'p'));
    alerts.clear();
    // The opening itself succeeds even though the content has no gzip header; the refusal comes
    // later, from the job, under a title of its own.
    ASSERT_TRUE(openAndWait(folder.file("plain.gz"), HCGzipCompressedFileType));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Cannot open file for decompression");
    EXPECT_EQ(alerts[0].text, "File \"plain.gz\" is not in gzip format.");
    EXPECT_TRUE(filesIn(out).isEmpty());
}

// A destination that fills up (the file-size limit stands in for a full
// disk): the alert names the system's cause, not only that it failed.
TEST_F(SingleFileJobTest, AFullDestinationIsNamedAsTheCause)
{
    destination = qpath(out);
    writeFile(folder.file("big"), sampleBytes(3000000, 8, false));
    ASSERT_EQ(shell("gzip -c " + quoted(folder.file("big")) + " > " + quoted(folder.file("big.gz"))), 0);
    // Passing the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with EFBIG, the error the alerts must name.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered. An ordinary process may raise it again up to the hard one,
    // which stays as it was.
    rlimit small = old;
    small.rlim_cur = 1000000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and asserted only after the limit is back, because a failing assertion
    // returns at once and would leave the limit on the tests that follow.
    const bool opened = openAndWait(folder.file("big.gz"), HCGzipCompressedFileType);
    startCompressing({qpath(folder.file("big"))}, HCBzip2CompressedFileType);
    waitForTheDocumentToClose();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(opened);
    ASSERT_EQ(alerts.size(), 2u);
    // The expected cause is taken from strerror, so the comparison follows the system's own
    // wording.
    const QString cause = QString::fromLocal8Bit(std::strerror(EFBIG));
    EXPECT_EQ(alerts[0].text, "An error occurred while decompressing file \"big.gz\".\n" + cause + ".");
    EXPECT_EQ(alerts[1].text, "An error occurred while compressing file \"big\".\n" + cause + ".");
    EXPECT_TRUE(filesIn(out).isEmpty());
}

TEST_F(SingleFileJobTest, CancellingTheFolderPanelClosesTheDocumentAndTheNextOpeningAsksAgain)
{
    ASSERT_EQ(shell("printf 'x' | gzip -c > " + quoted(folder.file("x.gz"))), 0);
    // The empty answer acts as a cancelled folder panel; the document must still close, without
    // writing anything.
    destination.clear();
    ASSERT_TRUE(openAndWait(folder.file("x.gz"), HCGzipCompressedFileType));
    EXPECT_TRUE(filesIn(out).isEmpty());
    destination = qpath(out);
    ASSERT_TRUE(openAndWait(folder.file("x.gz"), HCGzipCompressedFileType));
    // The same name twice: the cancelled opening left nothing behind that would suppress the
    // second question.
    EXPECT_EQ(asked, QStringList({"x.gz", "x.gz"}));
    EXPECT_EQ(filesIn(out), QStringList{"x"});
}

TEST_F(SingleFileJobTest, TheFolderPanelAsksForADestinationToDecompressTo)
{
    QString title;
    QString prompt;
    // Looks until the panel is up, however long that takes.
    QTimer look;
    // The call below comes back only when its dialog is dismissed, so the dialog has to be
    // examined and rejected from a timer running in the dialog's own event loop.
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* shown = qobject_cast<QFileDialog*>(widget); shown && shown->isVisible()) {
                look.stop();
                title = shown->windowTitle();
                prompt = shown->labelText(QFileDialog::Accept);
                EXPECT_EQ(shown->fileMode(), QFileDialog::Directory);
                shown->reject();
                return;
            }
    });
    look.start(5);
    // This is the hook saved in SetUp, the application's real panel, and not the lambda put in its
    // place. Rejecting the panel must give an empty folder.
    EXPECT_TRUE(savedDestination(QStringLiteral("x.gz")).isEmpty());
    EXPECT_EQ(title, "Choose destination folder to decompress file:");
    EXPECT_EQ(prompt, "Decompress");
}

TEST_F(SingleFileJobTest, CompressingStopsAtTheFirstFailureAndKeepsWhatWasFinished)
{
    writeFile(folder.file("one.txt"), sampleBytes(300000, 1, true));
    writeFile(folder.file("three.txt"), "three");
    // The second file opens, but reading it fails at its start, where no memory is mapped. It
    // stands between two good files to show both what is kept and what is no longer begun.
    HCTarDiskModel* model = startCompressing(
        {qpath(folder.file("one.txt")), QStringLiteral("/proc/self/mem"), qpath(folder.file("three.txt"))},
        HCBzip2CompressedFileType);
    ASSERT_NE(model, nullptr);
    ASSERT_FALSE(panel.isNull());
    EXPECT_EQ(panel->size(), QSize(320, 67));
    EXPECT_EQ(panel->windowTitle(), "Halcyon");
    // Compressing knows its total and shows a bar to 100, while decompressing shows a busy one
    // with a maximum of 0.
    EXPECT_EQ(panel->progressIndicator()->maximum(), 100);
    EXPECT_EQ(panel->cancelButton()->focusPolicy(), Qt::NoFocus);
    waitForTheDocumentToClose();
    // The finished output stays, the failed file leaves no partial one, and three.txt was not
    // reached.
    EXPECT_EQ(filesIn(out), QStringList{"one.txt.bz2"});
    EXPECT_EQ(shell("bzip2 -t " + quoted(out + "/one.txt.bz2")), 0);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "File I/O error");
    // The system's cause follows on a line of its own.
    EXPECT_TRUE(alerts[0].text.startsWith("An error occurred while compressing file \"mem\".\n"))
        << alerts[0].text.toStdString();
    EXPECT_EQ(alerts[0].panelText, "Compressing file mem");
}

TEST_F(SingleFileJobTest, TheBarRunsOnceOverTheWholeRun)
{
    writeFile(folder.file("a"), sampleBytes(1500000, 2, false));
    writeFile(folder.file("b"), sampleBytes(600000, 3, false));
    ASSERT_TRUE(QDir().mkpath(qpath(folder.file("dir"))));
    std::vector<int> values;
    // The folder between the two files is passed over: it gives no output and no alert, and does
    // not end the run.
    HCTarDiskModel* model = startCompressing(
        {qpath(folder.file("a")), qpath(folder.file("dir")), qpath(folder.file("b"))}, HCGzipCompressedFileType);
    ASSERT_NE(model, nullptr);
    // Connected before the event loop turns, so no change made by the job in that loop is missed.
    QObject::connect(panel->progressIndicator(), &QProgressBar::valueChanged, [&](int value) { values.push_back(value); });
    waitForTheDocumentToClose();
    EXPECT_EQ(filesIn(out), QStringList({"a.gz", "b.gz"}));
    ASSERT_FALSE(values.empty());
    // A bar that started again for the second file would report a falling value and break the
    // order.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(values.back(), 100);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(SingleFileJobTest, CancelStopsWithoutAMessageAndRemovesTheOutput)
{
    writeFile(folder.file("first.txt"), "first");
    // Twelve blocks of noise keep the job busy long enough for the click to land while this file
    // is still being compressed.
    writeFile(folder.file("big"), sampleBytes(12 * HCSingleFileCoder::kBlockSize, 8, false));
    HCTarDiskModel* model =
        startCompressing({qpath(folder.file("first.txt")), qpath(folder.file("big"))}, HCBzip2CompressedFileType);
    ASSERT_NE(model, nullptr);
    // Waiting for the second file's name makes sure that the first one is finished before the
    // cancel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel && panel->text() == "Compressing file big"; }, halcyon::test::kHangMs));
    panel->cancelButton()->click();
    waitForTheDocumentToClose();
    // Cancelling takes away only the output in progress; the file completed before it is kept, as
    // after a failure.
    EXPECT_EQ(filesIn(out), QStringList{"first.txt.bz2"});
    EXPECT_TRUE(alerts.empty());
}

}  // namespace
