// The engine's own extraction to a path replaces an existing item only by a complete one, and
// takes back what a failed or cancelled entry made only while it stands where it was made: never
// a file the user put at its name meanwhile, nor the second name of a file outside.
#include "TarTestUtil.h"
#include "VFDestination.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tartest;

namespace {

// What happens at the first progress step of the entry's data.
std::function<void(_tar*)> g_onStep;

void onProgress(_tar* t, int64_t)
{
    if (g_onStep) {
        auto once = std::move(g_onStep);
        g_onStep = nullptr;
        once(t);
    }
}

enum class Meanwhile { Nothing, UsersFile, LinkToOutside, Cancel };

struct Case {
    const char* name;
    bool existing;   // the user's file stands at the entry's name before
    bool cut;        // the archive ends inside the entry's data
    Meanwhile meanwhile;
    bool intoOpenFolder;  // tar_extract_at with a new name, as the models call it
};

class EngineExtractLayerTest : public ::testing::TestWithParam<Case> {};

TEST_P(EngineExtractLayerTest, TheUsersItemsStay)
{
    const Case c = GetParam();
    TempFolder tmp;
    writeFile(tmp.file("big"), sampleBytes(1 << 20, 7, false));
    const std::string archive = tmp.file("a.tar");
    ASSERT_TRUE(createArchive(archive, TAR_FILTER_PLAIN, {{tmp.file("big"), "big"}}));
    if (c.cut) {
        ASSERT_EQ(::truncate(archive.c_str(), 512 + 600000), 0);
    }
    const std::string dest = tmp.file("dest");
    ::mkdir(dest.c_str(), 0755);
    const std::string outside = tmp.file("outside");
    writeFile(outside, "outside");
    const std::string item = dest + "/big";
    if (c.existing)
        writeFile(item, "mine");

    _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
    tar_set_callbackfunc(t, onProgress);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    tar_set_destination(t, dest.c_str());
    g_onStep = [&](_tar* handle) {
        if (c.meanwhile == Meanwhile::Cancel) {
            tar_set_cancel(handle, 1);
            return;
        }
        if (c.meanwhile == Meanwhile::Nothing)
            return;
        ::unlink(item.c_str());
        if (c.meanwhile == Meanwhile::UsersFile) {
            writeFile(item, "mine");
        } else {
            ASSERT_EQ(::link(outside.c_str(), item.c_str()), 0);
        }
    };
    ASSERT_TRUE(tar_header_read(t));
    errno = 0;
    int result = 0;
    if (c.intoOpenFolder) {
        // As the models call it: within the make function of their layer, which the engine
        // tells of the file as soon as it exists; the layer takes it back.
        VFDestination::Options options;
        options.others = VFDestination::Others::Enter;
        VFDestination layer(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), dest, std::move(options));
        tar_set_made_layer(t, &layer);
        int error = 0;
        const VFDestination::Result made = layer.makeFile(
            {"big"},
            [&](int folder, const char* name) {
                // A cancelled call, whole or not, is the caller's to answer for.
                const int called = tar_extract_at(t, folder, name, nullptr, TAR_AT_NEW_NAME);
                if (t->cancel.load() != 0)
                    return ECANCELED;
                return called == 0 ? 0 : errno;
            },
            &error);
        EXPECT_EQ(made, VFDestination::Result::Failed);
        result = -1;
        errno = error;
    } else {
        result = tar_extract_to_file(t, item.c_str());
    }
    const int error = errno;
    tar_free(t);
    g_onStep = nullptr;

    EXPECT_EQ(result, -1);
    if (c.meanwhile == Meanwhile::Cancel) {
        EXPECT_EQ(error, ECANCELED);
    }
    if (!c.existing && (c.meanwhile == Meanwhile::Nothing || c.meanwhile == Meanwhile::Cancel)) {
        // Nobody else's item: what the entry made is taken back.
        EXPECT_TRUE(treeListing(dest).empty());
        return;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(item.c_str(), &st), 0) << "the user's item is gone";
    if (c.meanwhile == Meanwhile::LinkToOutside) {
        struct stat linked {};
        ASSERT_EQ(::stat(outside.c_str(), &linked), 0);
        EXPECT_EQ(linked.st_nlink, 2u);
        EXPECT_EQ(linked.st_ino, st.st_ino);
        EXPECT_EQ(readFile(outside), "outside");
    } else {
        EXPECT_TRUE(readFile(item) == "mine") << "the user's file was written over";
    }
    // Nothing of the entry stays beside it.
    EXPECT_EQ(treeListing(dest).size(), 1u);
}

const Case kCases[] = {
    {"CancelOverAnExistingFile", true, false, Meanwhile::Cancel, false},
    {"CutOverAnExistingFile", true, true, Meanwhile::Nothing, false},
    {"CutWhileTheUserPutsAFileThere", false, true, Meanwhile::UsersFile, false},
    {"CutWhileTheUserPutsALinkToOutsideThere", false, true, Meanwhile::LinkToOutside, false},
    {"CutIntoAnOpenFolderWhileTheUserPutsAFileThere", false, true, Meanwhile::UsersFile, true},
    {"CutIntoAnOpenFolder", false, true, Meanwhile::Nothing, true},
    {"CancelIntoAnOpenFolder", false, false, Meanwhile::Cancel, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, EngineExtractLayerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
