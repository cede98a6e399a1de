// The RAR models against a double of the engine adapter that reports what a
// test scripts: partners wherever they stand, comments, names listed twice,
// exit codes, and the hook's own rules.
#include "CommandData.h"
#include "HCRarCallbacks.h"
#include "SenseHeader.h"
#include "VFDestination.h"
#include "VFPathRule.h"
#include "models_RarSupport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace halcyon::test;
using namespace halcyon::test::extracting;
using namespace halcyon::test::rarmodels;

namespace {

// Replaces the engine with scripted answers, so the listing, probing and extracting done by the
// disk model can be tested without a real archive. withScript gives the session a factory for a
// ScriptedDiskModel, whose runEngine turns each ScriptedItem into a header and passes it to
// callback_func; the records that the tests read come from there. Runs other than a listing go to
// the extract function, which can write files through writeAs. Each run is noted before it is
// answered, so tests can check how many there were, in which order and with which arguments. The
// last test calls the hook directly.
struct ScriptedItem {
    std::string name;
    qint64 size = 0;
    qint64 packed = 0;
    bool folder = false;
    bool encrypted = false;
    const char* comment = nullptr;  // a "CMT" record instead of an entry
    const char* attributes = nullptr;  // as a Unix host lists the kind when null
};

// Overrides runEngine alone, so the rest is the inherited HCRarDiskModel at work: which runs it
// starts, with which arguments, and what it makes of the reports and the exit code.
class ScriptedDiskModel : public HCRarDiskModel {
public:
    using HCRarDiskModel::HCRarDiskModel;

    std::vector<ScriptedItem> items;
    rar::RarExitCode listCode = rar::RarExitSuccess;
    // Extraction runs: what they write, and their code.
    std::function<rar::RarExitCode(const HCRarRun&, rar::CommandData&)> extract;
    // Keeps the runs in order. The listing made on opening is at index 0, so extraction starts at
    // index 1 unless a probe for partners came between.
    QList<HCRarRun> runs;

protected:
    rar::RarExitCode runEngine(const HCRarRun& run, bool*) override
    {
        runs << run;
        rar::CommandData options;
        // The hook finds the model through HookOwner, and the address of the options travels as
        // the third argument of each hook call in these tests.
        options.HookOwner = this;
        options.HookProc = callback_func;
        options.Destination = run.destination;
        // The options live in this call's stack frame, so the address is good only until runEngine
        // returns.
        const auto address = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&options));
        if (run.arguments.value(0) == "l") {
            std::strcpy(options.Command, "L");
            for (const ScriptedItem& item : items) {
                // The header holds bare pointers into these strings, which end with the iteration,
                // so whatever is needed after the callback has to be a copy.
                std::string name = item.comment ? "CMT" : item.name;
                std::string comment = item.comment ? item.comment : "";
                std::string attributes = item.attributes ? item.attributes : item.folder ? "drwxr-xr-x" : "-rw-r--r--";
                rar::SenseHeader header;
                header.name = name.data();
                header.attributes = attributes.data();
                header.comment = item.comment ? comment.data() : nullptr;
                header.unpackedSize = item.size;
                header.packedSize = item.packed;
                header.isDirectory = item.folder;
                header.isEncrypted = item.encrypted;
                header.modificationTime.SetUnix(1000000000);
                // The second argument tells a comment record (1) from an entry (0). A comment that
                // follows an entry belongs to that entry, as the dup case shows.
                callback_func(rar::RarHookListItem, item.comment ? 1 : 0, address,
                              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&header)));
            }
            return listCode;
        }
        std::strcpy(options.Command, "X");
        // Without an extract function, any run but the listing fails with RarExitCRC; that is how
        // the folding test gets its failing probe.
        return extract ? extract(run, options) : rar::RarExitCRC;
    }
};

ScriptedDiskModel* scripted(const RarSession& session)
{
    // The cast is unchecked, so this is valid only for a session created with withScript.
    return static_cast<ScriptedDiskModel*>(session.document->diskModel());
}

RarSession::DiskFactory withScript(std::vector<ScriptedItem> items,
                                   std::function<rar::RarExitCode(const HCRarRun&, rar::CommandData&)> extract = {})
{
    // The items and the function are captured by value, since the factory is called after
    // withScript has returned. They are set before the model is handed over, so they are in place
    // when the listing runs.
    return [items, extract](HCDocument* document) -> std::unique_ptr<HCRarDiskModel> {
        auto model = std::make_unique<ScriptedDiskModel>(document);
        model->items = items;
        model->extract = extract;
        return model;
    };
}

// Writes a file below the run's destination (its last argument) and reports
// it as the engine does.
void writeAs(const HCRarRun& run, rar::CommandData& options, const QString& relative, const QByteArray& data)
{
    // The relative name is simply appended, so the run's last argument has to end with a slash;
    // the test with one run per folder checks that it does.
    const QString path = QFile::decodeName(run.arguments.last()) + relative;
    QDir().mkpath(QFileInfo(path).path());
    QByteArray native = QFile::encodeName(path);
    // The item is announced before it exists, as a raw address, so native has to stay alive during
    // the call.
    options.HookProc(rar::RarHookCreatingItem,
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(native.constData())),
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&options)), 0);
    // As the engine makes its items: through the caller's destination, which
    // records what the run made.
    if (VFDestination* destination = options.Destination) {
        VFDestination::Parts parts;
        // Cuts the root off by its length alone, which gives the right remainder only if the run's
        // last argument begins with the destination's root.
        VFPathRule::place(native.toStdString().substr(destination->root().size()), &parts);
        int error = 0;
        destination->makeFile(
            parts,
            [&](int into, const char* name) {
                // O_EXCL makes an existing file an error and O_NOFOLLOW refuses a link in its
                // place, so the file is either newly made or not written at all. The name is
                // resolved from the folder descriptor passed in, not from the full path.
                const int fd = ::openat(into, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                if (fd == -1)
                    return errno;
                // A short write counts as a failure too; it sets no errno of its own, so EIO is
                // returned for it.
                const bool written = ::write(fd, data.constData(), size_t(data.size())) == data.size();
                ::close(fd);
                return written ? 0 : EIO;
            },
            &error);
        return;
    }
    // Reached only by runs that carry no destination object.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(data);
}

class RarHookTest : public ::testing::Test {
protected:
    QString archive()
    {
        // The double never reads it; the document wants a file.
        const QString path = qpath(m_folder.path()) + "/scripted.rar";
        writeFile(path.toStdString(), "Rar!");
        return path;
    }
    QString folder(const QString& name)
    {
        const QString path = qpath(m_folder.path()) + "/" + name;
        QDir().mkpath(path);
        return path;
    }
    IsolatedHome home;
    TempFolder m_folder;
};

TEST_F(RarHookTest, ListingShowsEachEntrysAttributesAsTheEngineWordsThem)
{
    struct Case {
        const char* name;
        bool folder;
        const char* attributes;
    };
    // Plain modes, the letters a mode alone cannot give back, a letter that
    // does not match the kind, other hosts' texts and none; each one twice,
    // so that a text shared between entries stays each one's own.
    const Case cases[] = {
        {"plain", false, "-rw-r--r--"},   {"folder", true, "drwx------"},  {"nothing", false, "----------"},
        {"setuid", false, "-rwsr-xr-x"},  {"setgid", false, "-rwxr-S---"}, {"link", false, "lrwxrwxrwx"},
        {"odd", false, "drw-r--r--"},     {"windows", false, "..A...."},   {"windows2", false, ".D....."},
        {"none", false, ""},              {"plain2", false, "-rw-r--r--"}, {"windows3", false, "..A...."},
    };
    std::vector<ScriptedItem> items;
    for (const Case& c : cases) {
        ScriptedItem item{c.name, 1, 1, c.folder};
        // The pointer leads to a string literal, so it stays valid in each copy of the item that
        // the script makes.
        item.attributes = c.attributes;
        items.push_back(item);
    }
    RarSession session(archive(), HCRarArchiveType, withScript(items));
    ASSERT_TRUE(session.opened);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records are found by their path in the tree, so plain is looked up as /plain. The text
        // has to match letter for letter even where it contradicts the kind, as drw-r--r-- does
        // for the file odd.
        const HCEntryRecord* record = session.record(QStringLiteral("/") + QLatin1String(c.name));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->value(HCAttributesKey).toString(), QString::fromLatin1(c.attributes));
    }
}

TEST_F(RarHookTest, ListingFoldsPartnersWhereverTheyStandAndKeepsComments)
{
    // The 19 items are 17 entries and two comments. The index counts entries from 1 and passes
    // over comments, so early.txt, third in the script, has index 2, and ./dup has 13.
    RarSession session(archive(), HCRarArchiveType,
                       withScript({
                           {"", 0, 0, false, false, "archive comment"},
                           {"._early.txt", 182, 100},
                           {"early.txt", 10, 8},
                           {"late.txt", 20, 15},
                           {"._late.txt", 282, 200},
                           {"__MACOSX/dir/._f", 182, 90},
                           {"__MACOSX/dir", 0, 0, true},
                           {"dir/", 0, 0, true},
                           {"dir/f", 5, 5},
                           {"._locked", 382, 300, false, true},
                           {"locked", 1, 1, false, true},
                           {"._small", 40, 40},
                           {"small", 10, 10},
                           {"./dup", 7, 3},
                           {"dup", 7, 4},
                           {"", 0, 0, false, false, "the comment of dup"},
                           {"-x", 1, 1},
                           {"@y", 1, 1},
                           {"/a*?", 1, 1},
                       }));
    ASSERT_TRUE(session.opened);
    // The partners and the __MACOSX folder are gone from the tree, and ./dup and dup have become a
    // single /dup. Names with a leading dash or @, or with wildcard characters, stay as they are.
    EXPECT_EQ(fullNames(session.tree()), (QStringList{"/-x", "/@y", "/a*?", "/dir", "/dir/f", "/dup", "/early.txt",
                                                      "/late.txt", "/locked", "/small"}));
    struct Expected {
        const char* name;
        quint64 size, packed;
        // A partnerIndex of -1 means that the entry has no partner.
        qint64 index, partnerIndex;
    };
    // Partners of 182 bytes and more add their size less 82: early.txt gets 10 + (182 - 82) = 110.
    // The 40 bytes of ._small add nothing to the size, but its packed bytes count in full: 10 + 40
    // = 50. The name listed twice keeps its first index, 13, and a single size of 7, while the
    // packed sizes add up to 3 + 4 = 7.
    const Expected expected[] = {
        {"/early.txt", 10 + 100, 108, 2, 1}, {"/late.txt", 20 + 200, 215, 3, 4},
        {"/dir/f", 5 + 100, 95, 8, 5},       {"/locked", 1 + 300, 301, 10, 9},
        {"/small", 10, 50, 12, 11},           {"/dup", 7, 7, 13, -1},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const HCEntryRecord* record = session.record(e.name);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->sizeNumber(), e.size);
        EXPECT_EQ(record->packedNumber(), e.packed);
        EXPECT_EQ(record->index(), e.index);
        EXPECT_EQ(record->indexOfResFork(), e.partnerIndex);
        EXPECT_EQ(record->modificationTime().value_or(0), 1000000000);
    }
    EXPECT_EQ(session.record("/dir/f")->value(HCResForkNameKey).toString(), "__MACOSX/dir/._f");
    EXPECT_EQ(session.record("/locked")->fdType(), "Locked");
    EXPECT_EQ(session.record("/dup")->comment(), "the comment of dup");
    EXPECT_EQ(session.record("/early.txt")->comment(), "");
    EXPECT_EQ(session.record("/dir")->value(HCAttributesKey).toString(), "drwxr-xr-x");
    // This counts what the engine reported, with partners and both dup entries; the two counts
    // below cover only what is left in the tree.
    EXPECT_EQ(session.disk()->numberOfEntries(), 17);
    EXPECT_EQ(session.disk()->numberOfFiles(), 9);
    EXPECT_EQ(session.disk()->numberOfFolders(), 1);

    // One probe run for all unencrypted partners, names taken literally; its
    // failure leaves the types alone and the listing stands.
    const QList<HCRarRun>& runs = scripted(session)->runs;
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].arguments, (QList<QByteArray>{"l", "-idq", "-v", "--", QFile::encodeName(session.document->fileName())}));
    QStringList probed;
    for (const auto& [name, withContents] : runs[1].literalNames)
        probed << QString::fromUtf8(name);
    // Sorting leaves the order of the names within the run open; only the set of names matters.
    // ._locked is not among them, being encrypted.
    probed.sort();
    EXPECT_EQ(probed, (QStringList{"._early.txt", "._late.txt", "._small", "__MACOSX/dir/._f"}));
    EXPECT_EQ(runs[1].arguments.mid(0, 5), (QList<QByteArray>{"x", "-idq", "-o+", "--", QFile::encodeName(session.document->fileName())}));
    EXPECT_EQ(session.record("/early.txt")->fdType(), "txt");
}

TEST_F(RarHookTest, ExtractionRunsOncePerFolderAndSaysWhatDidNotComeOut)
{
    auto extract = [](const HCRarRun& run, rar::CommandData& options) {
        // Only "a/one.txt" and "b/two.txt" are found; the rest "matched nothing".
        for (const auto& [name, withContents] : run.literalNames) {
            if (name == "a/one.txt")
                writeAs(run, options, "one.txt", "1");
            if (name == "b/two.txt")
                writeAs(run, options, "two.txt", "2");
        }
        // Both runs return a warning, even the one for folder b where nothing was missing. What
        // did not come out therefore has to be worked out from the items written, not from the
        // exit code.
        return rar::RarExitWarning;
    };
    RarSession session(archive(), HCRarArchiveType,
                       withScript({{"a/one.txt", 1, 1}, {"a/gone.txt", 1, 1}, {"b/two.txt", 1, 1}}, extract));
    ASSERT_TRUE(session.opened);
    const QString destination = folder("out");
    // The selection goes from a to b and back to a, so the two names from a have to be gathered
    // into a single run.
    session.extract(session.nodes({"/a/one.txt", "/b/two.txt", "/a/gone.txt"}), destination);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_EQ(treeOf(destination), (QStringList{"one.txt", "two.txt"}));
    ASSERT_EQ(session.warnings.size(), 1);
    EXPECT_EQ(session.warnings[0], "These items could not be extracted: a/gone.txt (it was not found in the archive)");

    const QList<HCRarRun>& runs = scripted(session)->runs;
    ASSERT_EQ(runs.size(), 3);  // listing, then folder "a", then folder "b"
    EXPECT_EQ(runs[1].arguments.mid(0, 5), (QList<QByteArray>{"x", "-idq", "-o+", "-apa", "--"}));
    EXPECT_EQ(runs[1].literalNames.size(), 2);
    EXPECT_EQ(runs[2].arguments[3], "-apb");
    EXPECT_TRUE(runs[2].arguments.last().endsWith('/'));
}

TEST_F(RarHookTest, ACancelledRunEndsQuietlyAndLeavesNothing)
{
    // This and answer are captured by reference and declared before the session, so they outlive
    // the model that holds the function.
    HCDocument* document = nullptr;
    std::atomic<int> answer{0};
    auto extract = [&](const HCRarRun& run, rar::CommandData& options) {
        // The file is written and closed before the cancel comes, so the empty destination at the
        // end means that it was removed again.
        writeAs(run, options, "half.bin", "half");
        // The user cancels while the engine writes.
        document->setCancelling(true);
        answer = options.HookProc(rar::RarHookProgress, 4096, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&options)), 0);
        return rar::RarExitAborted;
    };
    RarSession session(archive(), HCRarArchiveType, withScript({{"half.bin", 8192, 8192}}, extract));
    ASSERT_TRUE(session.opened);
    // Has to be set between opening and extracting: the function uses the pointer, and the listing
    // does not call the function.
    document = session.document;
    const QString destination = folder("out");
    session.extract(session.everything(), destination);
    // -1 is the hook's order to stop. The initial 0 would remain if the function had never run.
    EXPECT_EQ(answer, -1);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_TRUE(session.warnings.isEmpty());
    EXPECT_EQ(treeOf(destination), QStringList());
    // The cancel ends with the run it stopped; a flag left set would stop the next one at its
    // first block.
    EXPECT_FALSE(session.document->isCancelling());
    EXPECT_FALSE(session.tree()->isProcessingDocument());
    EXPECT_FALSE(session.disk()->isProcessingDocument());
}

TEST_F(RarHookTest, HookRefreshesProgressByTheRuleAndStopsOnlyWhenAsked)
{
    RarSession session(archive(), HCRarArchiveType, withScript({{"f", 1, 1}}));
    ASSERT_TRUE(session.opened);
    HCRarDiskModel* disk = session.disk();
    int lines = 0;
    // The count is read straight after each hook call, so the notification has to arrive before
    // callback_func returns.
    NotificationCenter::defaultCenter().addObserver(&session, HCDocumentModelsProgressInfoChangedNotification, disk,
                                                    [&](const Notification&) { ++lines; });
    rar::CommandData options;
    options.HookOwner = disk;
    const auto address = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&options));
    // Blocks add up towards this total. The first 300000 bring a line, and 150000 more do not. The
    // next 150000 make 300000 since the last line, so a second one follows.
    disk->resetProgress(1000000);
    EXPECT_EQ(callback_func(rar::RarHookProgress, 300000, address, 0), 0);
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(callback_func(rar::RarHookProgress, 150000, address, 0), 0);
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(callback_func(rar::RarHookProgress, 150000, address, 0), 0);
    EXPECT_EQ(lines, 2);
    // The sizes are in units of 1024 bytes: 600000 / 1024 gives 585.9 and 1000000 / 1024 gives
    // 976.6. The value below is a percentage, 600000 of 1000000.
    EXPECT_EQ(disk->progressInfo(), "585.9 KB of 976.6 KB");
    EXPECT_DOUBLE_EQ(disk->progressDone(), 60.0);

    // No password is ever asked: the run ends instead.
    EXPECT_EQ(callback_func(rar::RarHookNeedPassword, 1, address, 0), -1);
    EXPECT_TRUE(session.passwordRequests.isEmpty());
    // Unknown messages pass.
    EXPECT_EQ(callback_func(0, 0, address, 0), 0);
    EXPECT_EQ(callback_func(7, 0, address, 0), 0);
    // Cancelling stops blocks and items.
    session.document->setCancelling(true);
    // Even a block of one byte is answered with -1, so a cancel does not wait until enough bytes
    // have come in for the next line.
    EXPECT_EQ(callback_func(rar::RarHookProgress, 1, address, 0), -1);
    EXPECT_EQ(callback_func(rar::RarHookCreatingItem, 0, address, 0), -1);
    session.document->setCancelling(false);
}

}  // namespace
