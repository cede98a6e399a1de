// Single files: what we compress passes the peers' tests and comes back
// byte for byte; what the peers compress (members, streams, code widths)
// decompresses as they decompress it; nothing is ever replaced, and a
// failure or a cancel leaves no partial output. Then the same through the
// document and the model's job, as the user starts it.
#include "models_TarSupport.h"

#include "HCButton.h"
#include "HCSingleFileCoder.h"
#include "HCSingleFilePanel.h"

#include <QPointer>
#include <QProgressBar>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace halcyon::test;
using namespace halcyon::test::tar;
using Outcome = HCSingleFileCoder::Outcome;

namespace {

// One row for each format, so a test can run the same steps over all three. The name is also the
// peer's command for compressing, and the extension is what the coder is expected to append.
struct Codec {
    const char* name;
    int kind;
    QString type;
    const char* extension;
    const char* peerDecompress;  // reads the file named last, writes stdout
};

// The table is built at the first call, which comes from a running test, and shared by reference
// afterwards.
const std::vector<Codec>& codecs()
{
    static const std::vector<Codec> all{
        {"gzip", HCSingleFileCoder::kGzip, HCGzipCompressedFileType, "gz", "gzip -dc"},
        {"bzip2", HCSingleFileCoder::kBzip2, HCBzip2CompressedFileType, "bz2", "bzip2 -dc"},
        {"compress", HCSingleFileCoder::kUnixCompress, HCUnixCompressedFileType, "Z", "uncompress -c"},
    };
    return all;
}

// Gives the exit status of sh, which for a pipeline is that of its last command only. A check on
// an earlier command needs a line of its own or a look at the data.
int shell(const std::string& line)
{
    return runCommand({"sh", "-c", line}).status;
}

// For paths put into shell lines; they must hold no single quote.
std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// Text and noise, long enough for several blocks of the coder.
std::string sample(std::size_t size, uint32_t seed)
{
    // An odd size puts the extra byte into the noise: 5 gives 2 bytes of text and 3 of noise.
    return sampleBytes(size / 2, seed, true) + sampleBytes(size - size / 2, seed + 1, false);
}

// Broken links and hidden files count too, so an empty list means that nothing at all but folders
// is there.
QStringList filesIn(const std::string& folder)
{
    QStringList names = QDir(qpath(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// These tests call the coder directly, with no document, panel or event loop. Each one has its own
// temporary folder, whose "out" starts empty, so the list of files there shows exactly what the
// coder left.
class SingleFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(qpath(folder.file("out"))));
        out = folder.file("out");
    }

    TempFolder folder;
    std::string out;
};

TEST_F(SingleFileTest, OurOutputsPassThePeersAndComeBackWhole)
{
    const std::string data = sample(1300000, 7);
    writeFile(folder.file("a.txt"), data);
    writeFile(folder.file("empty"), "");
    for (const Codec& codec : codecs()) {
        SCOPED_TRACE(codec.name);
        // The scale differs by format: 5 is a step on the code-width scale of compress, not a gzip
        // or bzip2 level.
        HCSingleFileCoder coder(codec.kind, codec.kind == HCSingleFileCoder::kUnixCompress ? 5 : 6);
        quint64 lastProgress = 0;
        // The callback gets a running count of source bytes, of which only the last value is kept.
        coder.setProgress([&](quint64 done) { lastProgress = done; });
        for (const char* name : {"a.txt", "empty"}) {
            const auto made = coder.compress(qpath(folder.file(name)), qpath(out));
            ASSERT_EQ(made.outcome, Outcome::Done);
            const std::string packed = out + "/" + name + "." + codec.extension;
            EXPECT_EQ(made.outputs, QStringList{qpath(packed)});
            EXPECT_EQ(shell(std::string(codec.peerDecompress) + " " + quoted(packed) + " > " + quoted(packed + ".peer")),
                      0);
            EXPECT_EQ(readFile(packed + ".peer"), readFile(folder.file(name)));
            // A folder for each codec keeps the restored a.txt from finding its name taken by the
            // previous codec's, which would make it count up.
            const std::string back = folder.file(std::string("back-") + codec.name);
            ASSERT_TRUE(QDir().mkpath(qpath(back)));
            // Level 0 serves for decompressing, since the packed data itself says how it was made.
            HCSingleFileCoder decoder(codec.kind, 0);
            const auto restored = decoder.decompress(qpath(packed), qpath(back));
            ASSERT_EQ(restored.outcome, Outcome::Done);
            EXPECT_EQ(readFile(restored.output.toStdString()), readFile(folder.file(name)));
        }
        EXPECT_EQ(lastProgress, data.size());
        // The count runs on over the files of one coder. After a.txt and then the empty file it is
        // still 1300000; a count that began again for each file would be 0.
        EXPECT_EQ(coder.bytesDone(), data.size());
    }
    EXPECT_EQ(shell("gzip -t " + quoted(out + "/a.txt.gz") + " && bzip2 -t " + quoted(out + "/a.txt.bz2")), 0);
    // Level 5 is 13-bit codes, as compress -b13 writes them.
    EXPECT_EQ(uint8_t(readFile(out + "/a.txt.Z").at(2)), 0x8D);
    EXPECT_EQ(readFile(folder.file("a.txt")), data);
}

TEST_F(SingleFileTest, LevelsOutOfRangeAreBroughtIntoIt)
{
    EXPECT_EQ(HCSingleFileCoder::gzipLevel(12), 9);
    EXPECT_EQ(HCSingleFileCoder::bzip2BlockSize(0), 1);
    EXPECT_EQ(HCSingleFileCoder::bzip2BlockSize(10), 9);
    // A level is the width less 8, held within 9 to 16. So 5 gives 13 and 8 gives 16, while 0
    // would give 8 and is raised to 9, and 9 would give 17 and is lowered to 16.
    EXPECT_EQ(HCSingleFileCoder::unixCodeWidth(0), 9);
    EXPECT_EQ(HCSingleFileCoder::unixCodeWidth(-3), 9);
    EXPECT_EQ(HCSingleFileCoder::unixCodeWidth(8), 16);
    EXPECT_EQ(HCSingleFileCoder::unixCodeWidth(9), 16);
    writeFile(folder.file("a.txt"), sample(200000, 3));
    // The same limits must hold when the level comes in through the constructor, where a value
    // passed on as it is would make the library refuse to start.
    const std::vector<std::pair<int, int>> levels{
        {HCSingleFileCoder::kBzip2, 0}, {HCSingleFileCoder::kUnixCompress, 0}, {HCSingleFileCoder::kGzip, -4}};
    for (const auto& [kind, level] : levels) {
        HCSingleFileCoder coder(kind, level);
        const auto made = coder.compress(qpath(folder.file("a.txt")), qpath(out));
        ASSERT_EQ(made.outcome, Outcome::Done) << kind;
    }
    EXPECT_EQ(shell("bzip2 -t " + quoted(out + "/a.txt.bz2") + " && gzip -t " + quoted(out + "/a.txt.gz")), 0);
    // Level 0 has become 9-bit codes: 0x80 + 9 = 0x89.
    EXPECT_EQ(uint8_t(readFile(out + "/a.txt.Z").at(2)), 0x89);
    // The input is far larger than a table of 512 codes, so this also shows that uncompress can
    // read our 9-bit output after the table has filled. The status is that of cmp, which notices a
    // stream that ends early.
    EXPECT_EQ(shell("uncompress -c " + quoted(out + "/a.txt.Z") + " | cmp - " + quoted(folder.file("a.txt"))), 0);
}

TEST_F(SingleFileTest, NothingIsReplacedAndNamesCountUp)
{
    writeFile(folder.file("a.txt"), "alpha\n");
    writeFile(out + "/a.txt.gz", "mine");
    writeFile(out + "/a.txt 2.gz", "mine too");
    HCSingleFileCoder coder(HCSingleFileCoder::kGzip, 6);
    // The names a.txt.gz and "a.txt 2.gz" are taken, so the number becomes 3. It goes before the
    // last extension, which keeps the file recognisable as gzip.
    EXPECT_EQ(coder.compress(qpath(folder.file("a.txt")), qpath(out)).output, qpath(out + "/a.txt 3.gz"));
    EXPECT_EQ(readFile(out + "/a.txt.gz"), "mine");
    EXPECT_EQ(readFile(out + "/a.txt 2.gz"), "mine too");
    // A link in the way counts as taken, even when it leads nowhere.
    ASSERT_EQ(::symlink("/nonexistent/target", (out + "/a.txt 4.gz").c_str()), 0);
    EXPECT_EQ(coder.compress(qpath(folder.file("a.txt")), qpath(out)).output, qpath(out + "/a.txt 5.gz"));

    // Decompressing takes the next free name as well: "notes 2.txt".
    writeFile(out + "/notes.txt", "keep");
    ASSERT_EQ(shell("printf 'notes\\n' | gzip -c > " + quoted(folder.file("notes.txt.gz"))), 0);
    const auto notes = coder.decompress(qpath(folder.file("notes.txt.gz")), qpath(out));
    EXPECT_EQ(notes.output, qpath(out + "/notes 2.txt"));
    EXPECT_EQ(readFile(out + "/notes.txt"), "keep");
    EXPECT_EQ(readFile(out + "/notes 2.txt"), "notes\n");

    // A source without an extension, decompressed into its own folder, is
    // read whole and kept; the output goes beside it.
    // compress answers 2 when its output is no smaller, and writes it all the same.
    ASSERT_EQ(shell("printf 'data\\n' | compress -c > " + quoted(out + "/data")), 2);
    // Kept for the last check, that the source was not written to.
    const std::string source = readFile(out + "/data");
    HCSingleFileCoder lzw(HCSingleFileCoder::kUnixCompress, 5);
    // With no extension to remove, the natural output name is the source's own. It counts as taken
    // like any other, which gives "data 2".
    const auto data = lzw.decompress(qpath(out + "/data"), qpath(out));
    ASSERT_EQ(data.outcome, Outcome::Done);
    EXPECT_EQ(data.output, qpath(out + "/data 2"));
    EXPECT_EQ(readFile(out + "/data 2"), "data\n");
    EXPECT_EQ(readFile(out + "/data"), source);
}

TEST_F(SingleFileTest, PeerFilesDecompressAsThePeersDoThem)
{
    writeFile(folder.file("a"), sample(1500000, 11));
    writeFile(folder.file("b"), sample(300000, 12));
    writeFile(folder.file("e"), "");
    struct Case {
        const char* name;
        int kind;
        std::string make;  // a shell line that writes the file named by $F
        const char* peer;
    };
    const std::string a = quoted(folder.file("a"));
    const std::string b = quoted(folder.file("b"));
    const std::string e = quoted(folder.file("e"));
    // The kinds are plain numbers here, 1 for gzip, 2 for bzip2 and 3 for compress, and have to
    // agree with the coder's constants. The cases cover joined members and streams, empty input,
    // and bytes after the last stream.
    std::vector<Case> cases{
        {"members.gz", 1, "{ gzip -c " + a + "; gzip -1c " + b + "; } > \"$F\"", "gzip -dc"},
        {"empty.gz", 1, "gzip -c " + e + " > \"$F\"", "gzip -dc"},
        {"cat.bz2", 2, "{ bzip2 -c " + a + "; bzip2 -c " + b + "; } > \"$F\"", "bzip2 -dc"},
        {"empty.bz2", 2, "bzip2 -c " + e + " > \"$F\"", "bzip2 -dc"},
        {"streams.bz2", 2, "pbzip2 -c -b1 -p2 " + a + " > \"$F\"", "bzip2 -dc"},
        {"garbage.bz2", 2, "{ bzip2 -c " + b + "; printf 'trailing'; } > \"$F\"", "bzip2 -dc"},
    };
    for (int bits = 9; bits <= 16; ++bits)
        cases.push_back({nullptr, 3, "compress -b" + std::to_string(bits) + " -c " + a + " > \"$F\"", "uncompress -c"});
    cases.push_back({"small-b9.Z", 3, "head -c 700 " + a + " | compress -b9 -c > \"$F\"", "uncompress -c"});
    int number = 0;
    for (const Case& c : cases) {
        // The nameless cases are those of the loop over code widths, in its order. The first one
        // gets 8 + 1 = 9, so the names run from b9.Z to b16.Z and match the widths.
        const std::string name = c.name ? c.name : "b" + std::to_string(8 + ++number) + ".Z";
        SCOPED_TRACE(name);
        const std::string file = folder.file(name);
        const int made = shell("F=" + quoted(file) + "; " + c.make);
        // compress answers 2 when its output is no smaller, and writes it all the same.
        ASSERT_TRUE(made == 0 || (c.kind == 3 && made == 2));
        const int peer = shell(std::string(c.peer) + " " + quoted(file) + " > " + quoted(file + ".peer"));
        // Outputs of earlier cases stay in the folder, so a failure is checked against this list
        // and not against an empty one.
        const QStringList before = filesIn(out);
        HCSingleFileCoder coder(c.kind, 0);
        const auto result = coder.decompress(qpath(file), qpath(out));
        // The peer's own status decides what is expected: where it gives up, the coder must give
        // up as well.
        if (peer != 0) {
            // compress -b9 cannot read its own output once the table is
            // full, and neither can we: an error, and nothing written.
            EXPECT_EQ(result.outcome, Outcome::ReadError);
            EXPECT_EQ(filesIn(out), before);
            continue;
        }
        ASSERT_EQ(result.outcome, Outcome::Done);
        // Several members or streams still make one file, as long as separate streams have not
        // been asked for.
        EXPECT_EQ(result.outputs.size(), 1);
        EXPECT_EQ(readFile(result.output.toStdString()), readFile(file + ".peer"));
    }
    EXPECT_GT(readFile(folder.file("streams.bz2")).size(), 0u);
}

TEST_F(SingleFileTest, SeparateStreamsGoToNumberedFilesWhenAsked)
{
    // Takes the name that the second stream would get, to make numbering and counting up meet.
    writeFile(out + "/x1.txt", "taken");
    ASSERT_EQ(shell("{ printf one | bzip2 -c; printf two | bzip2 -c; printf three | bzip2 -c; } > "
                    + quoted(folder.file("x.txt.bz2"))),
              0);
    HCSingleFileCoder coder(HCSingleFileCoder::kBzip2, 0);
    coder.setSeparateBzip2Streams(true);
    const auto result = coder.decompress(qpath(folder.file("x.txt.bz2")), qpath(out));
    ASSERT_EQ(result.outcome, Outcome::Done);
    // The first stream has the plain name and later ones add their number, 1 and then 2. The
    // second finds x1.txt taken and becomes "x1 2.txt", which does not shift the third from
    // x2.txt.
    EXPECT_EQ(result.outputs, QStringList({qpath(out + "/x.txt"), qpath(out + "/x1 2.txt"), qpath(out + "/x2.txt")}));
    EXPECT_EQ(readFile(out + "/x.txt") + readFile(out + "/x1 2.txt") + readFile(out + "/x2.txt"), "onetwothree");
    EXPECT_EQ(readFile(out + "/x1.txt"), "taken");
}

TEST_F(SingleFileTest, DamagedAndForeignInputsLeaveNothingBehind)
{
    writeFile(folder.file("a"), sample(900000, 5));
    const std::string a = quoted(folder.file("a"));
    struct Case {
        const char* name;
        int kind;
        std::string make;
        Outcome outcome;
    };
    // Plain data gives NotInFormat for gzip but CannotOpenSource for the other two. In corrupt.Z
    // the octal bytes are the header 1F 9D 90, for codes up to 16 bits; the first 9-bit code is
    // then 511, though no entry above the single bytes has been made yet.
    const std::vector<Case> cases{
        {"cut.gz", 1, "gzip -c " + a + " | head -c 200000", Outcome::ReadError},
        {"flipped.gz", 1, "gzip -c " + a + " | python3 -c \"import sys; d=bytearray(sys.stdin.buffer.read()); "
                                           "d[len(d)//2]^=0xff; sys.stdout.buffer.write(d)\"",
         Outcome::ReadError},
        {"plain.gz", 1, "cat " + a, Outcome::NotInFormat},
        {"cut.bz2", 2, "bzip2 -c " + a + " | head -c 200000", Outcome::ReadError},
        {"plain.bz2", 2, "cat " + a, Outcome::CannotOpenSource},
        {"plain.Z", 3, "cat " + a, Outcome::CannotOpenSource},
        // A code beyond the next free one, early in the stream.
        {"corrupt.Z", 3, "printf '\\037\\235\\220\\377\\377\\377\\377\\377\\377\\377\\377'", Outcome::ReadError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(shell(c.make + " > " + quoted(folder.file(c.name))), 0);
        HCSingleFileCoder coder(c.kind, 0);
        EXPECT_EQ(coder.decompress(qpath(folder.file(c.name)), qpath(out)).outcome, c.outcome);
        // Checked after each case, since all of them share the folder and a leftover must be
        // blamed on the input that caused it.
        EXPECT_TRUE(filesIn(out).isEmpty()) << filesIn(out).join(", ").toStdString();
    }
    HCSingleFileCoder coder(HCSingleFileCoder::kGzip, 0);
    EXPECT_EQ(coder.decompress(qpath(folder.file("missing.gz")), qpath(out)).outcome, Outcome::CannotOpenSource);
}

TEST_F(SingleFileTest, AFailedOrCancelledFileStopsWithoutAPartialOutput)
{
    writeFile(folder.file("first"), sample(100000, 1));
    // Three blocks leave work to do after the first progress report, which is where the cancel
    // further down takes effect.
    writeFile(folder.file("big"), sample(3 * HCSingleFileCoder::kBlockSize, 2));
    // A file that opens but cannot be read.
    const QString unreadable = QStringLiteral("/proc/self/mem");
    HCSingleFileCoder coder(HCSingleFileCoder::kBzip2, 9);
    EXPECT_EQ(coder.compress(qpath(folder.file("first")), qpath(out)).outcome, Outcome::Done);
    EXPECT_EQ(coder.compress(unreadable, qpath(out)).outcome, Outcome::ReadError);
    // A missing file or a folder is Skipped, which is not the ReadError of a file that opened and
    // then failed. The same coder goes on after each of these results.
    EXPECT_EQ(coder.compress(qpath(folder.file("missing")), qpath(out)).outcome, Outcome::Skipped);
    EXPECT_EQ(coder.compress(qpath(folder.path()), qpath(out)).outcome, Outcome::Skipped);
    EXPECT_EQ(filesIn(out), QStringList{"first.bz2"});

    int blocks = 0;
    // The test starts to answer yes once one block has been reported. The cancel thus arrives in
    // the middle of the file, when an output has already been begun.
    coder.setCancelTest([&] { return blocks > 0; });
    coder.setProgress([&](quint64) { ++blocks; });
    EXPECT_EQ(coder.compress(qpath(folder.file("big")), qpath(out)).outcome, Outcome::Cancelled);
    EXPECT_EQ(filesIn(out), QStringList{"first.bz2"});
    const std::string packed = out + "/first.bz2";
    // Back to 0, or the decoder would find itself cancelled before its first block.
    blocks = 0;
    HCSingleFileCoder decoder(HCSingleFileCoder::kBzip2, 0);
    decoder.setCancelTest([&] { return blocks > 0; });
    decoder.setProgress([&](quint64) { ++blocks; });
    ASSERT_EQ(shell("bzip2 -c " + quoted(folder.file("big")) + " > " + quoted(folder.file("big.bz2"))), 0);
    EXPECT_EQ(decoder.decompress(qpath(folder.file("big.bz2")), qpath(out)).outcome, Outcome::Cancelled);
    EXPECT_EQ(filesIn(out), QStringList{"first.bz2"});
    // The output finished before the failures and cancels is still whole, not merely present.
    EXPECT_EQ(shell("bzip2 -t " + quoted(packed)), 0);
}

// A destination that fills up: every write and close is checked, and the
// partial output goes. The file-size limit stands in for a full volume.
TEST_F(SingleFileTest, AFullDestinationIsAWriteErrorAndLeavesNothing)
{
    // Noise does not shrink, so the packed output runs into the limit just as the unpacked one
    // does.
    writeFile(folder.file("big"), sampleBytes(2 * HCSingleFileCoder::kBlockSize, 9, false));
    // The packed inputs are made before the limit is set, because the shell and its commands would
    // inherit it and fail to write them.
    for (const Codec& codec : codecs()) {
        // compress answers 2 when its output is no smaller, and writes it all the same.
        const int made = shell(std::string(codec.name) + " -c " + quoted(folder.file("big")) + " > "
                               + quoted(folder.file(std::string("big.") + codec.extension)));
        ASSERT_TRUE(made == 0 || (codec.kind == HCSingleFileCoder::kUnixCompress && made == 2));
    }
    // Without this the signal for passing the limit would end the test program; with it the write
    // returns an error the coder can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Lowering only the soft limit leaves the way open to restore the old value afterwards.
    small.rlim_cur = 300000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Results are collected here and judged once the limit and the signal are restored, so that
    // the checks run under normal conditions.
    std::vector<std::pair<Outcome, Outcome>> outcomes;
    for (const Codec& codec : codecs()) {
        HCSingleFileCoder coder(codec.kind, 6);
        const Outcome packed = coder.compress(qpath(folder.file("big")), qpath(out)).outcome;
        const Outcome unpacked =
            coder.decompress(qpath(folder.file(std::string("big.") + codec.extension)), qpath(out)).outcome;
        outcomes.emplace_back(packed, unpacked);
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    for (const auto& [packed, unpacked] : outcomes) {
        EXPECT_EQ(packed, Outcome::WriteError);
        EXPECT_EQ(unpacked, Outcome::WriteError);
    }
    EXPECT_TRUE(filesIn(out).isEmpty()) << filesIn(out).join(", ").toStdString();
}

TEST_F(SingleFileTest, TheTotalCountsWhatWillBeRead)
{
    writeFile(folder.file("a"), std::string(5000, 'a'));
    ASSERT_EQ(::symlink(folder.file("a").c_str(), folder.file("link").c_str()), 0);
    ASSERT_TRUE(QDir().mkpath(qpath(folder.file("dir"))));
    // The link counts with the size of the file it leads to, so the sum is 5000 + 5000. The folder
    // and the missing file add nothing, in keeping with compress, which skips them.
    EXPECT_EQ(HCSingleFileCoder::bytesToRead({qpath(folder.file("a")), qpath(folder.file("link")),
                                              qpath(folder.file("dir")), qpath(folder.file("missing"))}),
              10000u);
}

}  // namespace
