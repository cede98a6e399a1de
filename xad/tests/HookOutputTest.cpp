// The output hooks: a caller's descriptor, memory, and files by path with every answer
// of the progress hook.

#include "TestClient.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace xadtest;
using halcyon::test::readFile;
using halcyon::test::TempFolder;
using halcyon::test::writeFile;

namespace {

// The letters a to w repeat every 23 bytes. A copy step of 51200 bytes is 2 more than a multiple
// of 23, so the second step starts with 'c' and the third with 'e', and steps that are swapped,
// doubled or dropped change the content.
std::string pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char('a' + i % 23);
    return s;
}

// Two full copy steps of 51200 bytes and a rest of 100 make 102500, so a copy takes three steps
// and the last one is short.
const std::string kBig = pattern(2 * 51200 + 100);

// archive is declared before ai, so it is built first and destroyed last, and the memory that ai
// reads outlives it. The constructor uses EXPECT because the ASSERT macros return a value
// expression, which a constructor does not allow.
struct Listed {
    Listed() { EXPECT_EQ(listMemory(ai.get(), archive), 0); }
    const std::string archive = Container().file("small", "small data").file("big", kBig).bytes();
    Info ai;
};

int32_t extractToPath(xadArchiveInfo* ai, uint32_t entry, const std::string& path, ProgressRecorder& progress,
                      const std::vector<TagItem>& extra = {})
{
    // The list borrows the text of path and the hook of progress, so both have to live until the
    // call returns.
    std::vector<TagItem> tags = {{XTAG_ENTRY_NUMBER, entry},
                                 {XTAG_OUT_FILE_NAME, uint64_t(reinterpret_cast<uintptr_t>(path.c_str()))},
                                 {XTAG_PROGRESS_HOOK, uint64_t(reinterpret_cast<uintptr_t>(progress.hook()))}};
    // Extra tags go in before XTAG_END, since the list is read no further than that.
    tags.insert(tags.end(), extra.begin(), extra.end());
    tags.push_back({XTAG_END, 0});
    return xadFileUnArcA(testBase(), ai, tags.data());
}

// The rename answer hands this string over to the library, so it comes from the library's own
// allocator and not from new or malloc. The extra byte holds the terminating zero.
char* engineString(const std::string& s)
{
    auto* p = static_cast<char*>(xadAllocVec(testBase(), s.size() + 1, 0));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

mode_t currentUmask()
{
    // umask can be read just by setting it, so it is set to 0 and put back at once. It belongs to
    // the whole process: a file that another thread creates in between would get no mask.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

TEST(FileOutput, ACopyInThreeStepsReportsProgressAfterEach)
{
    Listed l;
    TempFolder tmp;
    const int fd = open(tmp.file("out").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ProgressRecorder progress;
    ASSERT_EQ(xadFileUnArc(testBase(), l.ai.get(), XTAG_ENTRY_NUMBER, 2, XTAG_OUT_FILE_HANDLE, fd, XTAG_KEEP_PARTIAL,
                           1, XTAG_PROGRESS_HOOK, progress.hook(), XTAG_END),
              0);
    // The write goes on at the descriptor's own offset, so the "!" lands right behind the 102500
    // extracted bytes.
    EXPECT_EQ(write(fd, "!", 1), 1);  // the caller's descriptor stays open
    close(fd);
    EXPECT_TRUE(readFile(tmp.file("out")) == kBig + "!");
    ASSERT_EQ(progress.modes(), (std::vector<uint32_t>{XPM_PROGRESS, XPM_PROGRESS, XPM_PROGRESS, XPM_END}));
    // currentSize is a running total and not the size of the step.
    EXPECT_EQ(progress.calls[0].currentSize, 51200u);
    EXPECT_EQ(progress.calls[1].currentSize, 102400u);
    EXPECT_EQ(progress.calls[2].currentSize, 102500u);
}

TEST(MemoryOutput, ABlockTooSmallAnswersAWriteError)
{
    Listed l;
    ProgressRecorder progress;
    std::string out;
    // "small data" has 10 bytes, so 9 is one too few and 10 just fits. No step completes here,
    // which leaves the error as the single report.
    EXPECT_EQ(extractToMemory(l.ai.get(), 1, out, 9, &progress), XERR_WRITE_OUTPUT);
    EXPECT_EQ(progress.modes(), (std::vector<uint32_t>{XPM_ERROR}));
    EXPECT_EQ(progress.calls[0].error, XERR_WRITE_OUTPUT);
    EXPECT_EQ(extractToMemory(l.ai.get(), 1, out, 10), 0);
    EXPECT_EQ(out, "small data");
    char room[4];
    EXPECT_EQ(xadFileUnArc(testBase(), l.ai.get(), XTAG_ENTRY_NUMBER, 1, XTAG_OUT_MEMORY, room, XTAG_END),
              XERR_BAD_PARAMETERS);
}

TEST(FileOutput, NewFilesInNewFoldersTakeTheUsualModeAndAskForTheFolders)
{
    Listed l;
    TempFolder tmp;
    const std::string path = tmp.file("one/two/small.txt");
    ProgressRecorder refuse;
    // A recorder without an answer function does not grant the folder, so the extraction fails.
    // The question names the topmost missing folder, "one", and not the whole path.
    EXPECT_EQ(extractToPath(l.ai.get(), 1, path, refuse), XERR_CREATE_DIRECTORY);
    ASSERT_GE(refuse.calls.size(), 1u);
    EXPECT_EQ(refuse.calls[0].mode, XPM_ASK);
    EXPECT_EQ(refuse.calls[0].status, XPS_FOLDER_MISSING);
    EXPECT_EQ(refuse.calls[0].fileName, tmp.file("one"));

    ProgressRecorder create;
    create.answer = [](const xadProgressInfo& pi, char**) {
        // XPR_CONTINUE has to go along with the grant, because an answer of 0 means stop.
        return pi.mode == XPM_ASK ? XPR_CONTINUE | XPR_CREATE_FOLDER : XPR_CONTINUE;
    };
    ASSERT_EQ(extractToPath(l.ai.get(), 1, path, create), 0);
    EXPECT_EQ(readFile(path), "small data");
    // One question; the answer holds for the folder below it as well.
    EXPECT_EQ(create.modes(), (std::vector<uint32_t>{XPM_ASK, XPM_PROGRESS, XPM_END}));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // With a umask of 022 the expected mode is 0666 & ~022 = 0644.
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~currentUmask());

    ProgressRecorder quiet;
    // The tag grants missing folders in advance, so no XPM_ASK appears among the reports.
    ASSERT_EQ(extractToPath(l.ai.get(), 1, tmp.file("three/x"), quiet, {{XTAG_CREATE_FOLDERS, 1}}), 0);
    EXPECT_EQ(quiet.modes(), (std::vector<uint32_t>{XPM_PROGRESS, XPM_END}));
    EXPECT_FALSE(l.ai->flags & XAIF_CREATE_FOLDERS);  // restored after the call
}

TEST(FileOutput, AnExistingFileByEveryAnswer)
{
    Listed l;
    TempFolder tmp;
    const std::string path = tmp.file("exists.txt");
    struct Case {
        const char* what;
        uint32_t answer;
        std::vector<TagItem> tags;
        int32_t expected;
        std::string content;
    };
    // XPR_CONTINUE alone decides nothing about the file, so that case ends with "already exists".
    // The overwrite tag case answers 0 and still succeeds, which shows that the question is not
    // asked when the tag is given.
    const std::vector<Case> cases = {
        {"continue only", XPR_CONTINUE, {}, XERR_ALREADY_EXISTS, "old"},
        {"stop", 0, {}, XERR_USER_BREAK, "old"},
        {"skip", XPR_CONTINUE | XPR_SKIP, {}, XERR_SKIPPED, "old"},
        {"overwrite", XPR_CONTINUE | XPR_OVERWRITE, {}, 0, "small data"},
        {"overwrite tag", 0, {{XTAG_OVERWRITE, 1}}, 0, "small data"},
        {"rename without a name", XPR_CONTINUE | XPR_RENAME, {}, XERR_BAD_PARAMETERS, "old"},
    };
    for (const Case& c : cases) {
        // The file is written anew in each round because the overwrite cases replace its content.
        writeFile(path, "old");
        ProgressRecorder progress;
        const uint32_t answer = c.answer;
        progress.answer = [answer](const xadProgressInfo& pi, char**) {
            return pi.mode == XPM_ASK ? answer : XPR_CONTINUE;
        };
        EXPECT_EQ(extractToPath(l.ai.get(), 1, path, progress, c.tags), c.expected) << c.what;
        EXPECT_EQ(readFile(path), c.content) << c.what;
        if (c.tags.empty()) {
            ASSERT_FALSE(progress.calls.empty()) << c.what;
            EXPECT_EQ(progress.calls[0].status, XPS_EXISTS) << c.what;
            EXPECT_EQ(progress.calls[0].fileName, path) << c.what;
        }
    }

    // Renamed twice: the second name is free.
    writeFile(tmp.file("taken"), "keep");
    ProgressRecorder rename;
    int asked = 0;
    // path still holds "old" from the last round, which brings the first question. The answer
    // "taken" names a file that exists as well, so a second question follows, and "fresh" settles
    // it.
    rename.answer = [&](const xadProgressInfo& pi, char** newName) {
        if (pi.mode != XPM_ASK)
            return XPR_CONTINUE;
        *newName = engineString(tmp.file(++asked == 1 ? "taken" : "fresh"));
        return XPR_CONTINUE | XPR_RENAME;
    };
    EXPECT_EQ(extractToPath(l.ai.get(), 1, path, rename), 0);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(readFile(tmp.file("fresh")), "small data");
    EXPECT_EQ(readFile(tmp.file("taken")), "keep");
}

TEST(FileOutput, AFolderOrALinkInThePlaceIsNeverWrittenThrough)
{
    Listed l;
    TempFolder tmp;
    ASSERT_EQ(mkdir(tmp.file("folder").c_str(), 0700), 0);
    ProgressRecorder overwrite;
    overwrite.answer = [](const xadProgressInfo& pi, char**) {
        return pi.mode == XPM_ASK ? XPR_CONTINUE | XPR_OVERWRITE : XPR_CONTINUE;
    };
    // The overwrite answer covers plain files; a folder in the place is reported as XPS_NOT_A_FILE
    // and fails in spite of it.
    EXPECT_EQ(extractToPath(l.ai.get(), 1, tmp.file("folder"), overwrite), XERR_NAME_IS_DIRECTORY);
    EXPECT_EQ(overwrite.calls[0].status, XPS_NOT_A_FILE);

    writeFile(tmp.file("target"), "outside");
    ASSERT_EQ(symlink(tmp.file("target").c_str(), tmp.file("link").c_str()), 0);
    // Cleared so that calls[0] below belongs to the link and not to the folder.
    overwrite.calls.clear();
    EXPECT_EQ(extractToPath(l.ai.get(), 1, tmp.file("link"), overwrite), XERR_NAME_IS_DIRECTORY);
    EXPECT_EQ(overwrite.calls[0].status, XPS_NOT_A_FILE);
    EXPECT_EQ(readFile(tmp.file("target")), "outside");
    // Even a caller who says "overwrite" up front does not write through the link.
    ProgressRecorder none;
    // The exact code is left open here; what counts is that the call fails and the target keeps
    // its content.
    EXPECT_NE(extractToPath(l.ai.get(), 1, tmp.file("link"), none, {{XTAG_OVERWRITE, 1}}), 0);
    EXPECT_EQ(readFile(tmp.file("target")), "outside");
}

TEST(FileOutput, AFailedExtractionRemovesItsFileUnlessPartialOutputIsKept)
{
    Listed l;
    TempFolder tmp;
    ProgressRecorder stopAfterOneStep;
    // Answering 0 to the first progress report stops the copy after 51200 of 102500 bytes, when
    // the file is already on disk.
    stopAfterOneStep.answer = [](const xadProgressInfo& pi, char**) {
        return pi.mode == XPM_PROGRESS ? 0u : XPR_CONTINUE;
    };
    EXPECT_EQ(extractToPath(l.ai.get(), 2, tmp.file("gone"), stopAfterOneStep), XERR_USER_BREAK);
    EXPECT_NE(access(tmp.file("gone").c_str(), F_OK), 0);
    // Checked before the next extraction, which adds its reports to the same recorder.
    EXPECT_EQ(stopAfterOneStep.modes(), (std::vector<uint32_t>{XPM_PROGRESS, XPM_ERROR}));

    EXPECT_EQ(extractToPath(l.ai.get(), 2, tmp.file("kept"), stopAfterOneStep, {{XTAG_KEEP_PARTIAL, 1}}),
              XERR_USER_BREAK);
    // The kept file holds exactly the one step that was finished.
    EXPECT_TRUE(readFile(tmp.file("kept")) == kBig.substr(0, 51200));
    EXPECT_FALSE(l.ai->flags & XAIF_KEEP_PARTIAL);
}

// A failed extraction takes back the file it wrote, never what another put at its path
// while it wrote: a file of the user's, or a second name of a file elsewhere.
TEST(FileOutput, AFailedExtractionLeavesWhatAnotherPutAtItsPath)
{
    Listed l;
    TempFolder tmp;
    writeFile(tmp.file("outside"), "outside");
    for (const bool hardLink : {false, true}) {
        SCOPED_TRACE(hardLink);
        const std::string path = tmp.file(hardLink ? "linked" : "mine");
        ProgressRecorder swapThenStop;
        swapThenStop.answer = [&](const xadProgressInfo& pi, char**) {
            if (pi.mode != XPM_PROGRESS)
                return XPR_CONTINUE;
            // The unlink takes the name away from the file being written, and another file then
            // gets that name. A cleanup that went by the path alone would delete the newcomer.
            unlink(path.c_str());
            if (hardLink) {
                // EXPECT is used because ASSERT cannot return from a lambda that yields a value.
                EXPECT_EQ(link(tmp.file("outside").c_str(), path.c_str()), 0);
            } else {
                writeFile(path, "mine");
            }
            return 0u;
        };
        EXPECT_EQ(extractToPath(l.ai.get(), 2, path, swapThenStop), XERR_USER_BREAK);
        EXPECT_EQ(readFile(path), hardLink ? "outside" : "mine");
    }
    struct stat st {};
    ASSERT_EQ(stat(tmp.file("outside").c_str(), &st), 0);
    // The two names are "outside" and "linked"; a count of 1 would mean that the cleanup had
    // removed the link.
    EXPECT_EQ(st.st_nlink, 2u);
}
