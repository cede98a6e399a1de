// Adding whole folder trees: names, order, counting and the restored root path.

#include "Wildcard.h"
#include "ZipTestUtil.h"

#include <sys/stat.h>

using namespace ziptest;

namespace {

// The folders are listed parents first, because mkdir makes one level at a time and its result is
// not looked at. The tests rely on the tree holding exactly four files: top.txt directly in x,
// b.txt and c.txt below x/a, and skip.log in x/b.
void makeTree(const TempFolder& tmp)
{
    for (const char* dir : {"x", "x/a", "x/a/deep", "x/b"})
        ::mkdir(tmp.file(dir).c_str(), 0755);
    writeFile(tmp.file("x/top.txt"), "top");
    writeFile(tmp.file("x/a/b.txt"), sampleBytes(5000, 71, true));
    writeFile(tmp.file("x/a/deep/c.txt"), "c");
    writeFile(tmp.file("x/b/skip.log"), "log");
}

// Accepts everything but *.log files.
class NoLogs : public ZipArchiveLib::CFileFilter {
public:
    // A directory is accepted whatever its name, so a folder called "old.log" would still be
    // entered; the pattern decides for files alone.
    bool Accept(const char*, const char* name, const ZipArchiveLib::CFileInfo& info) override
    {
        return info.IsDirectory() || !ZipArchiveLib::CWildcard("*.log", true).IsMatch(name);
    }
};

std::vector<std::string> names(CZipArchive& zip)
{
    std::vector<std::string> result;
    for (ZIP_INDEX_TYPE i = 0; i < zip.GetCount(); ++i)
        result.push_back(zip.GetFileInfo(i)->GetFileName());
    return result;
}

}  // namespace

TEST(FolderAdd, NamesBelowTheFolderInWalkOrder)
{
    TempFolder tmp;
    makeTree(tmp);
    CZipArchive zip;
    zip.Open(tmp.file("t.zip").c_str(), CZipArchive::zipCreate);
    // Set only so that the check after the call can tell whether the caller's root path was put
    // back.
    zip.SetRootPath("/keep");
    NoLogs filter;
    ASSERT_TRUE(zip.AddNewFiles(tmp.file("x").c_str(), filter, true, -1, true));
    EXPECT_EQ(zip.GetRootPath(), "/keep");
    std::vector<std::string> added = names(zip);
    // An assertion, because the lines below index the vector. Four files less skip.log leave
    // three.
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added[0], "top.txt");  // a folder's files come before its subfolders'
    EXPECT_EQ(added[2], "a/deep/c.txt");
    zip.Close();
    EXPECT_TRUE(peerAccepts({"unzip", "-tq", tmp.file("t.zip")}));

    zip.Open(tmp.file("full.zip").c_str(), CZipArchive::zipCreate);
    ZipArchiveLib::CFileFilter all;
    ASSERT_TRUE(zip.AddNewFiles(tmp.file("x").c_str(), all, false, -1, false));
    added = names(zip);
    // This call does not descend, so top.txt, the one file directly in x, is all it adds.
    ASSERT_EQ(added.size(), 1u);
    // Full paths stay relative in the archive.
    EXPECT_EQ(added[0], tmp.file("x/top.txt").substr(1));
    zip.Close();
}

TEST(FolderAdd, ProgressOverTheWholeRunAndStops)
{
    TempFolder tmp;
    makeTree(tmp);
    CZipArchive zip;
    zip.Open(tmp.file("p.zip").c_str(), CZipArchive::zipCreate);
    RecordingCallback callback;
    zip.m_callbacks.Set(&callback, CZipActionCallback::cbAdd | CZipActionCallback::cbCalculateForMulti);
    ZipArchiveLib::CFileFilter all;
    ASSERT_TRUE(zip.AddNewFiles(tmp.file("x").c_str(), all));
    EXPECT_EQ(zip.GetCount(), 4u);
    // Counting the files is reported before the first one is added.
    EXPECT_EQ(callback.m_types.front(), CZipActionCallback::cbCalculateForMulti);
    EXPECT_EQ(callback.GetMultiActionsInfo(), nullptr);

    // A count that is declined adds nothing.
    class Decline : public RecordingCallback {
    public:
        // Only the counting stage is declined; a callback of another type would be recorded and
        // answered as usual.
        bool Callback(ZIP_SIZE_TYPE progress) override
        {
            return m_iType != CZipActionCallback::cbCalculateForMulti && RecordingCallback::Callback(progress);
        }
    } decline;
    CZipArchive second;
    second.Open(tmp.file("q.zip").c_str(), CZipArchive::zipCreate);
    second.SetRootPath("/r");
    second.m_callbacks.Set(&decline, CZipActionCallback::cbAdd | CZipActionCallback::cbCalculateForMulti);
    // The abort leaves the archive usable: it is empty, has its root path back and closes
    // normally.
    EXPECT_EQ(causeOf([&] { second.AddNewFiles(tmp.file("x").c_str(), all); }), CZipException::abortedSafely);
    EXPECT_EQ(second.GetCount(), 0u);
    EXPECT_EQ(second.GetRootPath(), "/r");
    second.Close();
    zip.Close();
}
