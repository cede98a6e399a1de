// The peer suite's tar archives (plain and compressed), opened and extracted
// as the window does and compared with what bsdtar extracts from each: names
// in their own bytes, kinds, sizes, bytes, link targets, hard links, modes and
// times. Damaged ones name what they lose; single compressed files decompress
// as gzip and uncompress do.
#include "models_ExtractSupport.h"
#include "models_TarSupport.h"

#include "HCEntryRecord.h"
#include "HCSingleFileCoder.h"
#include "HCZipText.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace halcyon::test;
using namespace halcyon::test::extracting;
using namespace halcyon::test::tar;

namespace {

QString typeOf(const std::string& name)
{
    auto ends = [&](const char* suffix) { return name.size() >= std::strlen(suffix) && name.ends_with(suffix); };
    if (ends(".tgz") || ends(".gz"))
        return HCGzipCompressedFileType;
    if (ends(".tbz"))
        return HCBzip2CompressedFileType;
    if (ends(".Z"))
        return HCUnixCompressedFileType;
    return HCTarArchiveType;
}

// One item of an extraction, keyed by its path in the system's bytes.
struct Item {
    std::string kind;  // "dir", "file", "link", "other"
    uint64_t size = 0;
    std::string target;     // of a link
    std::string firstName;  // of a hard link: the first path of its inode
    unsigned mode = 0;
    int64_t mtime = 0;
};

std::map<std::string, Item> itemsBelow(const std::string& folder)
{
    std::map<std::string, Item> items;
    std::map<std::pair<dev_t, ino_t>, std::string> inodes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        const std::string name = path.substr(folder.size() + 1);
        struct stat st {};
        ::lstat(path.c_str(), &st);
        Item item;
        item.mode = st.st_mode & 0777;
        item.mtime = st.st_mtime;
        if (S_ISDIR(st.st_mode)) {
            item.kind = "dir";
            // Folders are left open to their owner, whatever the archive says.
            item.mode |= 0700;
            item.mtime = 0;
        } else if (S_ISLNK(st.st_mode)) {
            item.kind = "link";
            item.target = std::filesystem::read_symlink(path).string();
        } else if (S_ISREG(st.st_mode)) {
            item.kind = "file";
            item.size = uint64_t(st.st_size);
            const auto [at, fresh] = inodes.emplace(std::pair{st.st_dev, st.st_ino}, name);
            if (!fresh)
                item.firstName = at->second;
        } else {
            item.kind = "other";
        }
        items[name] = item;
    }
    return items;
}

std::string describe(const Item& item)
{
    return item.kind + " " + std::to_string(item.size) + " " + item.target + " =" + item.firstName + " "
           + std::to_string(item.mode) + " " + std::to_string(item.mtime);
}

// Whether two files hold the same bytes, read only where either holds data: a sparse file of
// gigabytes compares by its few stretches.
bool sameBytes(const std::string& a, const std::string& b)
{
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat sa {}, sb {};
    bool same = fa >= 0 && fb >= 0 && ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && sa.st_size == sb.st_size;
    off_t at = 0;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (same && at < sa.st_size) {
        const off_t da = ::lseek(fa, at, SEEK_DATA);
        const off_t db = ::lseek(fb, at, SEEK_DATA);
        const off_t next = std::min(da < 0 ? sa.st_size : da, db < 0 ? sb.st_size : db);
        if (next >= sa.st_size)
            break;
        const std::size_t length = std::size_t(std::min<off_t>(off_t(ba.size()), sa.st_size - next));
        same = ::pread(fa, ba.data(), length, next) == ssize_t(length)
               && ::pread(fb, bb.data(), length, next) == ssize_t(length)
               && std::equal(ba.begin(), ba.begin() + std::ptrdiff_t(length), bb.begin());
        at = next + off_t(length);
    }
    if (fa >= 0)
        ::close(fa);
    if (fb >= 0)
        ::close(fb);
    return same;
}

bool isPartner(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return path.compare(slash == std::string::npos ? 0 : slash + 1, 2, "._") == 0;
}

std::string partnerOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t at = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, at) + path.substr(at + 2);
}

enum : unsigned {
    // "._NAME" AppleDouble files come back as the Mac data of NAME; what the product does
    // not keep of them (extended attributes) is named after the extraction.
    kPartners = 1,
    // Access lists are not kept: modes come from the header, where bsdtar shows the list's.
    kHeaderModes = 2,
    // A sparse file: its holes come back as holes.
    kSparse = 4,
};

struct Fixture {
    const char* name;
    int entries;  // items of our tree, implied folders included
    unsigned flags = 0;
    const char* openWarning = nullptr;  // in the warning after opening; none when null
    // Entries bsdtar 3.6 does not extract though the archive holds them whole (GNU tar does).
    std::vector<std::string> peerMisses = {};
    const char* warning = nullptr;  // in the warning after extracting, beside the Mac data's
};

const std::vector<Fixture>& fixtures()
{
    static const std::vector<Fixture> all{
        {"test_acl_pax_nfs4.tar", 1},
        {"test_acl_pax_posix1e.tar", 1, kHeaderModes},
        {"test_compat_bzip2_1.tbz", 7},
        {"test_compat_bzip2_2.tbz", 7},
        {"test_compat_gtar_1.tar", 2},
        {"test_compat_gtar_2.tar", 1},
        {"test_compat_gzip_1.tgz", 7},
        {"test_compat_gzip_2.tgz", 7},
        {"test_compat_mac-1.tar.Z", 11, kPartners},
        {"test_compat_mac-2.tar.Z", 2, kPartners},
        {"test_compat_perl_archive_tar.tar", 1},
        // A lone end block, then a block of junk: the end, as the peers take it.
        {"test_compat_plexus_archiver_tar.tar", 2},
        {"test_compat_solaris_pax_sparse_1.pax.Z", 1},
        {"test_compat_solaris_pax_sparse_2.pax.Z", 1},
        {"test_compat_solaris_tar_acl.tar", 4},
        {"test_compat_star_acl_nfs4.tar", 3},
        {"test_compat_star_acl_posix1e.tar", 3, kHeaderModes},
        {"test_compat_tar_directory_1.tar", 2},
        {"test_compat_tar_hardlink_1.tar", 4},
        {"test_compat_uudecode_large.tar.Z", 3},
        {"test_pax_filename_encoding.tar", 1},
        {"test_pax_xattr_header_all.tar", 1},
        {"test_pax_xattr_header_libarchive.tar", 1},
        {"test_pax_xattr_header_schily.tar", 1},
        {"test_read_format_gtar_filename_cp866.tar.Z", 2},
        {"test_read_format_gtar_filename_eucjp.tar.Z", 2},
        {"test_read_format_gtar_filename_koi8r.tar.Z", 2},
        {"test_read_format_gtar_redundant_L.tar.Z", 6},
        {"test_read_format_gtar_sparse_1_13.tar", 3, kSparse},
        {"test_read_format_gtar_sparse_1_17.tar", 3, kSparse},
        {"test_read_format_gtar_sparse_1_17_posix00.tar", 3, kSparse},
        {"test_read_format_gtar_sparse_1_17_posix01.tar", 3, kSparse},
        {"test_read_format_gtar_sparse_1_17_posix10.tar", 3, kSparse},
        {"test_read_format_gtar_sparse_1_17_posix10_modified.tar", 3, kSparse},
        {"test_read_format_gtar_sparse_length.tar.Z", 4, kSparse},
        {"test_read_format_gtar_sparse_reuse.tar", 1, kSparse},
        // A 10 GiB sparse file whose pax size has leading zeros, then "b".
        {"test_read_format_gtar_sparse_skip_entry.tar.Z", 2, kSparse, nullptr, {"b"}},
        // A second ACL record that runs over its header block: the damaged blocks are named.
        {"test_read_format_tar_acl_oob_read.tar", 1, 0, "1 without a readable name"},
        {"test_read_format_tar_concatenated.tar", 1},
        {"test_read_format_tar_empty_filename.tar", 0, 0, "1 without a readable name"},
        {"test_read_format_tar_empty_pax.tar.Z", 0},
        {"test_read_format_tar_empty_with_gnulabel.tar", 0},
        {"test_read_format_tar_filename_koi8r.tar.Z", 2},
        // Its header is summed over signed bytes, as GNU tar takes it: a hard link to nothing.
        {"test_read_format_tar_invalid_pax_size.tar", 1, 0, nullptr, {},
         "aaa (it is a hard link to an item that was not extracted)"},
        {"test_read_format_tar_mac_metadata_1.tar", 2, kPartners},
        // A pax record of 8 MB, over what is read: its entry is named, not listed without it.
        {"test_read_format_tar_pax_large_attr.tar.Z", 0, 0, "are not shown: \"foo\""},
        {"test_read_format_tar_pax_negative_time.tar", 1},
        {"test_read_format_tar_pax_sun_holesdata.tar", 1},
        {"test_read_format_tar_pax_timestamps.tar", 1},
        {"test_read_format_tar_timestamp_overflow.tar", 2},
        {"test_read_format_ustar_filename_cp866.tar.Z", 2},
        {"test_read_format_ustar_filename_eucjp.tar.Z", 2},
        {"test_read_format_ustar_filename_koi8r.tar.Z", 2},
        {"test_read_pax_empty_val_no_nl.tar", 1},
        {"test_read_pax_xattr_rht_security_selinux.tar", 1},
        {"test_read_pax_xattr_schily.tar", 1},
        {"test_write_disk_hfs_compression.tgz", 4},
        {"test_write_disk_mac_metadata.tar.gz", 1, kPartners},
        {"test_write_disk_no_hfs_compression.tgz", 4},
    };
    return all;
}

// Where a name of our tree stands among the peer's paths: the text the tree shows for it.
QString shownName(const std::string& path)
{
    return u'/' + HCZipDecodeText(QByteArray::fromStdString(path));
}

}  // namespace

TEST(TarPeerFixturesTest, ListingsAndExtractionsMatchBsdtar)
{
    TempFolder folder;
    for (const Fixture& fixture : fixtures()) {
        SCOPED_TRACE(fixture.name);
        const std::string archive = decodedFixture(fixture.name, folder.path());
        const std::string theirs = folder.file(std::string("peer-") + fixture.name);
        const std::string ours = folder.file(std::string("ours-") + fixture.name);
        std::filesystem::create_directories(theirs);
        std::filesystem::create_directories(ours);
        runCommand({"bsdtar", "-xf", archive, "-C", theirs});

        Session session(qpath(archive), typeOf(fixture.name));
        ASSERT_TRUE(session.opened);
        session.document->diskModel()->isWarningOnOpen();
        if (fixture.openWarning) {
            ASSERT_EQ(session.openWarnings.size(), 1);
            EXPECT_TRUE(session.openWarnings.first().contains(QString::fromUtf8(fixture.openWarning)))
                << session.openWarnings.first().toStdString();
        } else {
            EXPECT_TRUE(session.openWarnings.isEmpty()) << session.openWarnings.join(u'\n').toStdString();
        }
        const QStringList tree = fullNames(session.tree());
        EXPECT_EQ(tree.size(), fixture.entries) << tree.join(u' ').toStdString();
        session.extract(session.everything(), qpath(ours));
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();

        std::map<std::string, Item> peer = itemsBelow(theirs);
        const std::map<std::string, Item> mine = itemsBelow(ours);
        QStringList withoutMacData;
        if (fixture.flags & kPartners) {
            for (auto it = peer.begin(); it != peer.end();) {
                if (isPartner(it->first) && mine.count(partnerOf(it->first))) {
                    withoutMacData << QString::fromStdString(partnerOf(it->first));
                    it = peer.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // What cannot be kept of the Mac data is named; nothing else is told.
        if (fixture.warning) {
            ASSERT_EQ(session.warnings.size(), 1);
            EXPECT_TRUE(session.warnings.first().contains(QString::fromUtf8(fixture.warning)))
                << session.warnings.first().toStdString();
        } else if (withoutMacData.isEmpty()) {
            EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join(u'\n').toStdString();
        } else {
            ASSERT_EQ(session.warnings.size(), 1);
            EXPECT_TRUE(session.warnings.first().contains("without their Mac contents"))
                << session.warnings.first().toStdString();
        }
        for (const std::string& missed : fixture.peerMisses)
            EXPECT_EQ(peer.count(missed), 0u) << missed << ": bsdtar extracts it now; drop it from the table";

        std::vector<std::string> peerNames, ourNames;
        for (const auto& [name, item] : peer)
            peerNames.push_back(name);
        for (const std::string& missed : fixture.peerMisses)
            peerNames.push_back(missed);
        std::sort(peerNames.begin(), peerNames.end());
        for (const auto& [name, item] : mine)
            ourNames.push_back(name);
        EXPECT_EQ(ourNames, peerNames);
        // The tree lists what was extracted, under the names it shows.
        for (const std::string& name : ourNames)
            EXPECT_TRUE(tree.contains(shownName(name))) << name;

        for (const auto& [name, item] : peer) {
            const auto at = mine.find(name);
            if (at == mine.end())
                continue;
            Item expected = item;
            Item got = at->second;
            if (fixture.flags & kHeaderModes)
                expected.mode = got.mode;
            EXPECT_EQ(describe(got), describe(expected)) << name;
            if (item.kind == "file") {
                EXPECT_TRUE(sameBytes(ours + "/" + name, theirs + "/" + name)) << name;
                if (fixture.flags & kSparse) {
                    EXPECT_TRUE(keepsHolesOf(ours + "/" + name, theirs + "/" + name)) << name;
                }
            }
            // The tree's record says what the extraction made.
            const HCEntryRecord* record = recordAt(session.tree(), shownName(name));
            ASSERT_NE(record, nullptr) << name;
            EXPECT_EQ(record->isLeaf(), item.kind != "dir") << name;
            if (item.kind == "file" || item.kind == "link") {
                EXPECT_EQ(record->modificationTime().value_or(-1), item.mtime) << name;
            }
            // Mac data adds to what the tree counts for its file.
            if (item.kind == "file" && !(fixture.flags & kPartners)) {
                EXPECT_EQ(record->sizeNumber(), item.size) << name;
            }
        }
    }
}

// Damaged archives of which nothing can be read fail to open with the reason; neither hangs.
TEST(TarPeerFixturesTest, UnreadableArchivesFailWithTheirReason)
{
    TempFolder folder;
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        // One volume-label block whose size is negative.
        {"test_read_format_tar_V_negative_size.tar", "it holds no tar archive: none of its 512 bytes reads as a tar header"},
        // A global pax record that claims 4 GiB of a file of 2 KiB.
        {"test_read_format_tar_pax_g_large.tar", "it is a damaged tar archive of which no entry can be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuietDocument document;
        EXPECT_FALSE(document.open(qpath(decodedFixture(c.name, folder.path())), HCTarArchiveType));
        EXPECT_EQ(document.failures.size(), 1);
        ASSERT_NE(document.diskModel(), nullptr);
        EXPECT_EQ(document.diskModel()->openFailureReason().toStdString(), c.reason);
    }
}

namespace {

// Opening a compressed file that holds no tar archive decompresses it into a folder, as the
// window does after its questions; the alerts it shows are kept.
class SinglePeerFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = {HCTarDiskModel::decompressQuestion(), HCTarDiskModel::decompressDestinationQuestion(),
                 HCTarDiskModel::singleFileAlert()};
        HCTarDiskModel::decompressQuestion() = [](const QString&) { return true; };
        HCTarDiskModel::decompressDestinationQuestion() = [this](const QString&) { return destination; };
        HCTarDiskModel::singleFileAlert() = [this](const QString& title, const QString& text) {
            alerts << title + ": " + text;
        };
    }
    void TearDown() override
    {
        HCTarDiskModel::decompressQuestion() = std::get<0>(saved);
        HCTarDiskModel::decompressDestinationQuestion() = std::get<1>(saved);
        HCTarDiskModel::singleFileAlert() = std::get<2>(saved);
    }

    void openAndWait(const std::string& path, const QString& type)
    {
        auto* document = new QuietDocument;
        QPointer<QuietDocument> guard(document);
        if (!document->open(qpath(path), type)) {
            delete document;
            ADD_FAILURE() << "the opening failed";
            return;
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, kHangMs));
    }

    TempFolder folder;
    QString destination;
    QStringList alerts;
    std::tuple<HCTarDiskModel::DecompressQuestion, HCTarDiskModel::DestinationQuestion,
               HCTarDiskModel::SingleFileAlert>
        saved;
};

}  // namespace

TEST_F(SinglePeerFileTest, CompressedFilesDecompressOnceAsThePeersDo)
{
    const struct {
        const char* name;
        const char* peer;    // decompresses the file named last to standard output
        const char* output;  // file made; null when nothing may be
        const char* alert;   // shown when the file cannot be decompressed
    } cases[] = {
        {"test_read_format_raw.data.gz", "gzip -dc", "test_read_format_raw.data", nullptr},
        {"test_read_format_raw.data.Z", "uncompress -c", "test_read_format_raw.data", nullptr},
        // A gzip file that decompresses to itself: one layer comes off, no more.
        {"test_read_too_many_filters.gz", "gzip -dc", "test_read_too_many_filters", nullptr},
        // Layers of gzip whose inner names are huge, with a failing check.
        {"test_read_filter_gzip_recursive.gz", nullptr, nullptr,
         "File I/O error: An error occurred while decompressing file \"test_read_filter_gzip_recursive.gz\".\n"
         "Its compressed data is damaged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder.file(std::string("out-") + c.name);
        std::filesystem::create_directories(out);
        destination = qpath(out);
        alerts.clear();
        const std::string file = decodedFixture(c.name, folder.path());
        openAndWait(file, typeOf(c.name));
        if (!c.output) {
            EXPECT_EQ(alerts, QStringList(c.alert));
            EXPECT_TRUE(std::filesystem::is_empty(out));
            continue;
        }
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
        const CommandResult peer = runCommand({"sh", "-c", std::string(c.peer) + " '" + file + "'"});
        ASSERT_EQ(peer.status, 0);
        EXPECT_EQ(readFile(out + "/" + c.output), peer.output);
    }
    EXPECT_EQ(readFile(folder.file("out-test_read_format_raw.data.gz/test_read_format_raw.data")), "foo\n");
}
