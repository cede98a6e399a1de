// The peer suite's ZIP archives, opened and extracted as the window does and
// compared with what bsdtar extracts from them: names, types, bytes, link
// targets and modes. Where we differ the row says how and why: names
// that are not UTF-8 read in code page 437, methods we cannot decompress,
// encryption we cannot undo, Mac partners applied to their items, and damage
// we refuse to call whole.
#include "models_ExtractSupport.h"

#include "VFResourceFork.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

using namespace halcyon::test;
using namespace halcyon::test::extracting;

namespace {

enum class Reference {
    Peer,      // bsdtar's extraction, less `absent`, with `renamed` names
    PeerOwnModes,  // the same without modes: the archive keeps none, and ours are our own
    Listed,    // `tree` as written in the row: bsdtar fails or writes what a damaged entry claims
    Unopened,  // the archive is refused as a whole
};

struct Case {
    const char* fixture;
    Reference reference = Reference::Peer;
    QStringList absent = {};                    // items listed that we do not write (bsdtar does)
    std::map<QByteArray, QString> renamed = {};  // bsdtar's name (its bytes) -> ours
    QStringList tree = {};                      // for Listed: what we write, as describe() gives it
    QString openWarning = {};                   // a part of the warning after opening
    QString warning = {};                       // a part of the warning after extracting; none if empty
    QList<std::pair<QString, int>> answers = {};  // to the password questions, in order
    QString peerPassword = {};
    int wrongAnswers = 0;                        // answers refused as incorrect
};

const QString kBzip2 = QStringLiteral("(it is compressed with bzip2, which Halcyon cannot decompress)");
const QString kLzma = QStringLiteral("(it is compressed with LZMA, which Halcyon cannot decompress)");
const QString kPpmd = QStringLiteral("(it is compressed with PPMd, which Halcyon cannot decompress)");
const QString kXz = QStringLiteral("(it is compressed with xz, which Halcyon cannot decompress)");
const QString kZstd = QStringLiteral("(it is compressed with Zstandard, which Halcyon cannot decompress)");
const QStringList kLargeSet = {"Makefile", "NEWS", "README", "config.h"};
const QStringList kConfSet = {"smartd.conf", "ts.conf", "vimrc"};
const QString kCut = QStringLiteral("The archive is damaged or incomplete: these items could not be read whole and "
                                    "were not extracted: first (the archive is damaged)");

const Case kCases[] = {
    {"test_compat_zip_1.zip"},
    {"test_compat_zip_2.zip"},
    {"test_compat_zip_3.zip"},
    {"test_compat_zip_4.zip"},
    {"test_compat_zip_5.zip"},
    {"test_compat_zip_6.zip", Reference::PeerOwnModes},
    {"test_compat_zip_7.xps"},
    {"test_compat_zip_8.zip"},
    {"test_read_format_zip_7z_deflate.zip"},
    {"test_read_format_zip_comment_stored_1.zip"},
    {"test_read_format_zip_comment_stored_2.zip"},
    {"test_read_format_zip_filename_utf8_jp.zip"},
    {"test_read_format_zip_filename_utf8_ru.zip"},
    {"test_read_format_zip_high_compression.zip"},
    {"test_read_format_zip_jar.jar", Reference::PeerOwnModes},
    {"test_read_format_zip_length_at_end.zip"},
    // MS-DOS attributes: folders that may be read may be entered.
    {"test_read_format_zip_msdos.zip"},
    {"test_read_format_zip_nested.zip"},
    {"test_read_format_zip_nofiletype.zip"},
    {"test_read_format_zip_padded1.zip"},
    {"test_read_format_zip_padded2.zip"},
    {"test_read_format_zip_padded3.zip"},
    {"test_read_format_zip_pkware_unix.zip"},
    {"test_read_format_zip_sfx"},
    {"test_read_format_zip_symlink.zip"},
    {"test_read_format_zip_ux.zip"},
    {"test_read_format_zip_with_invalid_traditional_eocd.zip"},
    {"test_read_format_zip_zip64a.zip"},
    {"test_read_format_zip_zip64b.zip"},
    // The directory's names rule: its fourth has a Unicode path field whose
    // check matches, while bsdtar takes the local header's other name.
    {"test_read_format_zip_7075_utf8_paths.zip", Reference::Peer, {}, {{"File 4 - xx.txt", u8"File 4 - å.txt"}}},
    // Names without the UTF-8 flag are code page 437, the format's own; bsdtar keeps their bytes.
    {"test_read_format_zip_filename_cp866.zip", Reference::Listed, {}, {},
     {u8"»α¿óÑΓ file 6 1b7d75c50afd00330e0ad5d7742d008a", u8"ÅÉêéàÆ file 6 1b7d75c50afd00330e0ad5d7742d008a"}},
    {"test_read_format_zip_filename_koi8r.zip", Reference::Listed, {}, {},
     {u8"≡≥Θ≈σ⌠ file 6 1b7d75c50afd00330e0ad5d7742d008a", u8"╨╥╔╫┼╘ file 6 1b7d75c50afd00330e0ad5d7742d008a"}},
    {"test_read_format_zip_filename_utf8_ru2.zip", Reference::Listed, {}, {},
     {u8"привет file 6 1b7d75c50afd00330e0ad5d7742d008a", u8"≡≥Θ≈σ⌠ file 6 1b7d75c50afd00330e0ad5d7742d008a"}},
    // Code page 932 puts byte 0x5C, read as a backslash and so as a separator, inside two of its characters.
    {"test_read_format_zip_filename_cp932.zip", Reference::Listed, {}, {},
     {u8"ò dir", u8"ò/é╛éµ dir", u8"ò/é╛éµ/è┐ÄÜ.txt file 5 7a48b3323b0b04bd61a7c10fdcb10120",
      u8"ò/é╛éµ/êΩùùò dir", u8"ò/é╛éµ/êΩùùò/.txt file 5 8b1a9953c4611296a827abf8c47804d7"}},

    // Methods we cannot decompress: named at opening and after extracting.
    {"test_read_format_zip_bzip2.zipx", Reference::Peer, {"vimrc"}, {}, {}, "vimrc (bzip2)", "vimrc " + kBzip2},
    {"test_read_format_zip_bzip2_multi.zipx", Reference::Peer, kConfSet, {}, {}, "ts.conf (bzip2)", "ts.conf " + kBzip2},
    {"test_read_format_zip_lzma.zipx", Reference::Peer, {"vimrc"}, {}, {}, "vimrc (LZMA)", "vimrc " + kLzma},
    {"test_read_format_zip_ppmd8.zipx", Reference::Peer, {"vimrc"}, {}, {}, "vimrc (PPMd)", "vimrc " + kPpmd},
    {"test_read_format_zip_ppmd8_multi.zipx", Reference::Peer, kConfSet, {}, {}, "ts.conf (PPMd)", "ts.conf " + kPpmd},
    {"test_read_format_zip_xz_multi.zipx", Reference::Peer, {"bash.bashrc", "pacman.conf", "profile"}, {}, {},
     "profile (xz)", "profile " + kXz},
    {"test_read_format_zip_zstd.zipx", Reference::Peer, {"vimrc"}, {}, {}, "vimrc (Zstandard)", "vimrc " + kZstd},
    {"test_read_format_zip_7z_lzma.zip", Reference::Peer,
     {"_installdir/abc_tools/2000.9-beta11/bin/abc_measurement_analysis_sample",
      "_installdir/abc_tools/2000.9-beta11/samples/abc_measurement_analysis_sample/src/abc_measurement_analysis_sample.py"},
     {}, {}, "bin/abc_measurement_analysis_sample (LZMA)", "bin/abc_measurement_analysis_sample " + kLzma},
    // A link of an unknown method: bsdtar writes an empty file in its place.
    {"test_read_format_zip_symlink_unsupported_compression.zip", Reference::Peer, {"bad_symlink"}, {}, {},
     "bad_symlink (method 200)", "bad_symlink (it is compressed with method 200, which Halcyon cannot decompress)"},
    // AES over methods we lack: no password is asked for what cannot come out.
    {"test_read_format_zip_winzip_aes256_large_bzip2.zip", Reference::Listed, kLargeSet, {}, {}, "config.h (bzip2)", "NEWS " + kBzip2},
    {"test_read_format_zip_winzip_aes256_large_lzma.zip", Reference::Listed, kLargeSet, {}, {}, "config.h (LZMA)", "NEWS " + kLzma},
    {"test_read_format_zip_winzip_aes256_large_ppmd.zip", Reference::Listed, kLargeSet, {}, {}, "config.h (PPMd)", "NEWS " + kPpmd},
    {"test_read_format_zip_winzip_aes256_large_xz.zip", Reference::Listed, kLargeSet, {}, {}, "config.h (xz)", "NEWS " + kXz},
    {"test_read_format_zip_winzip_aes256_large_zstd.zip", Reference::Listed, kLargeSet, {}, {}, "config.h (Zstandard)", "NEWS " + kZstd},
    {"test_read_format_zip_ppmd8_aes256_streaming.zipx", Reference::Listed, {"encrypted_file.txt"}, {}, {}, "encrypted_file.txt (PPMd)",
     "encrypted_file.txt " + kPpmd},

    // Encryption: a wrong password is refused and asked again, the right one extracts.
    {"test_read_format_zip_traditional_encryption_data.zip", Reference::Peer, {}, {}, {}, {}, {},
     {{"password", 1}, {"12345678", 1}}, "12345678", 1},
    {"test_read_format_zip_winzip_aes128.zip", Reference::Peer, {}, {}, {}, {}, {}, {{"wrong", 1}, {"password", 1}}, "password", 1},
    {"test_read_format_zip_winzip_aes256.zip", Reference::Peer, {}, {}, {}, {}, {}, {{"wrong", 1}, {"password", 1}}, "password", 1},
    {"test_read_format_zip_winzip_aes256_large.zip", Reference::Peer, {}, {}, {}, {}, {}, {{"wrong", 1}, {"password", 1}}, "password", 1},
    {"test_read_format_zip_winzip_aes256_stored.zip", Reference::Peer, {}, {}, {}, {}, {}, {{"wrong", 1}, {"password", 1}}, "password", 1},
    // Strong encryption, which neither we nor bsdtar undo: the plain entry comes out.
    {"test_read_format_zip_encryption_data.zip", Reference::Listed, {"bar.txt", "foo.txt"}, {}, {}, {},
     "These items are encrypted in a way that Halcyon cannot decrypt, and were not extracted: bar.txt, foo.txt"},
    {"test_read_format_zip_encryption_partially.zip", Reference::Listed, {"foo.txt"}, {},
     {"bar.txt file 20 2201680bd2d57f47e5b5998904c79deb"}, {},
     "These items are encrypted in a way that Halcyon cannot decrypt, and were not extracted: foo.txt"},

    // Mac partners become the items' Mac data: their forks and Finder
    // information are applied, extended attributes are not kept and said so.
    {"test_read_format_zip_mac_metadata.zip", Reference::Peer, {"__MACOSX", "__MACOSX/._file3"}, {}, {}, {},
     "These items were extracted without their Mac contents: file3 (its Mac information could not be applied to it)"},
    {"test_write_disk_appledouble_zip.zip", Reference::Peer,
     {"apple_double_dir/._apple_double_dir_test", "apple_double_dir/._test_file"}, {}, {}, {},
     "These items were extracted without their Mac contents: apple_double_dir/apple_double_dir_test/ (its Mac "
     "information could not be applied to it)"},

    // Damage: the entry is refused and named, the rest comes out.
    {"test_read_format_zip.zip", Reference::Peer, {"file2"}, {}, {}, {},
     "these items could not be read whole and were not extracted: file2 (the entry is damaged: its data does not "
     "match its checksum)"},
    // More data than the entry declares.
    {"test_read_format_zip_size_exceeds_declared_deflate.zip", Reference::Listed, {"first"}, {},
     {"second file 11 5eb63bbbe01eeed093cb22bb8f5acdc3"}, {}, kCut},
    {"test_read_format_zip_size_exceeds_declared_stored.zip", Reference::Listed, {"first"}, {},
     {"second file 11 5eb63bbbe01eeed093cb22bb8f5acdc3"}, {}, kCut},
    {"test_read_data_into_fd_size_exceeds_declared_deflate.zip", Reference::Listed, {"first"}, {},
     {"second file 11 5eb63bbbe01eeed093cb22bb8f5acdc3"}, {}, kCut},
    {"test_read_data_into_fd_size_exceeds_declared_stored.zip", Reference::Listed, {"first"}, {},
     {"second file 11 5eb63bbbe01eeed093cb22bb8f5acdc3"}, {}, kCut},
    // Five stored bytes said to be 4 GiB more: bsdtar writes 4 GiB.
    {"test_read_format_zip_uncompressed_size_off_by_4gib.zip", Reference::Listed, {"hello.txt"}, {}, {}, {},
     "these items could not be read whole and were not extracted: hello.txt (the archive is damaged)"},
    // No end record bsdtar's seeking reader or unzip finds; lengths that run off the end.
    {"test_read_format_zip_extra_padding.zip", Reference::Unopened},
    {"test_read_format_zip_bz2_hang.zip", Reference::Unopened},
    {"test_read_format_zip_malformed1.zip", Reference::Unopened},
    {"test_read_format_zip_ppmd8_crash_1.zipx", Reference::Unopened},
    {"test_read_format_zip_ppmd8_crash_2.zipx", Reference::Unopened},
    {"test_read_format_zip_encryption_header.zip", Reference::Unopened},
};

QString md5Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable");
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex());
}

// One line per item below `folder`: its path, type, and a file's size and
// bytes' digest or a link's target; with `detail`, its mode. Times are not
// compared: bsdtar takes them from the extended timestamp field, we from the
// MS-DOS date and time every entry has, in local time.
std::vector<std::string> describe(const QString& folder, bool detail, const std::map<QByteArray, QString>& renamed = {},
                                  const QStringList& absent = {})
{
    std::vector<std::string> lines;
    for (const QString& path : treeOf(folder)) {
        const QString full = folder + '/' + path;
        QString shown = path;
        if (const auto it = renamed.find(QFile::encodeName(path)); it != renamed.end())
            shown = it->second;
        if (absent.contains(shown))
            continue;
        const struct stat st = lstatOf(full);
        QString line = shown;
        if (S_ISLNK(st.st_mode))
            line += " link " + linkTarget(full);
        else if (S_ISDIR(st.st_mode))
            line += " dir";
        else
            line += QString(" file %1 %2").arg(st.st_size).arg(md5Of(full));
        if (detail)
            line += QString(" mode %1").arg(st.st_mode & 07777, 0, 8);
        lines.push_back(line.toStdString());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// With HALCYON_FUZZ_SEEDS set to a folder, a damaged archive is kept there
// as zip/NAME, a seed of the ZIP fuzz target.
void keepDamagedAsSeed(const Case& c, const std::string& archive)
{
    const char* seeds = std::getenv("HALCYON_FUZZ_SEEDS");
    if (!seeds || !*seeds || (c.reference != Reference::Unopened && !c.warning.contains("damaged")))
        return;
    const std::string folder = std::string(seeds) + "/zip";
    QDir().mkpath(QString::fromStdString(folder));
    writeFile(folder + "/" + c.fixture, readFile(archive));
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.fixture;
}

// The AppleDouble partner of an item, as bsdtar writes it beside the item.
bool hasPartner(const QString& path, const QStringList& absent)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QString partner = path.left(slash + 1) + "._" + path.mid(slash + 1);
    return absent.contains(partner) || absent.contains("__MACOSX/" + partner);
}

class ZipPeerFixturesTest : public ::testing::TestWithParam<Case> {};

TEST_P(ZipPeerFixturesTest, ReadsAsThePeerDoesOrSaysWhyNot)
{
    const Case& c = GetParam();
    TempFolder scratch;
    const QString archive = qpath(decodedFixture(c.fixture, scratch.path()));
    keepDamagedAsSeed(c, archive.toStdString());
    Session session(archive);
    if (c.reference == Reference::Unopened) {
        EXPECT_FALSE(session.opened);
        EXPECT_EQ(session.document->failures, QStringList{archive});
        return;
    }
    ASSERT_TRUE(session.opened);
    session.expectOpenWarning(c.openWarning);

    const QString ours = qpath(scratch.file("ours"));
    QDir().mkpath(ours);
    session.passwordAnswers = c.answers;
    session.extract(session.everything(), ours);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_EQ(session.passwordRequests.size(), c.answers.size());
    for (int i = 0; i < session.passwordRequests.size(); ++i)
        EXPECT_EQ(session.passwordRequests[i].startsWith("Incorrect password."), i > 0 && i <= c.wrongAnswers)
            << session.passwordRequests[i].toStdString();
    if (c.warning.isEmpty()) {
        EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join('\n').toStdString();
    } else {
        ASSERT_EQ(session.warnings.size(), 1);
        EXPECT_TRUE(session.warnings[0].contains(c.warning)) << session.warnings[0].toStdString();
    }

    // What is not written is listed all the same, but the Mac partners, which
    // are their items' Mac contents.
    for (const QString& name : c.absent) {
        if (!name.startsWith("__MACOSX") && !name.section('/', -1).startsWith("._")) {
            EXPECT_NE(recordAt(session.tree(), '/' + name), nullptr) << name.toStdString();
        }
    }

    // Every file written is as large as its item says (an item with a
    // partner counts its Mac contents too).
    for (const QString& path : treeOf(ours)) {
        const HCEntryRecord* record = recordAt(session.tree(), '/' + path);
        ASSERT_NE(record, nullptr) << path.toStdString();
        const struct stat st = lstatOf(ours + '/' + path);
        if (S_ISREG(st.st_mode) && !hasPartner(path, c.absent)) {
            EXPECT_EQ(record->sizeNumber(), quint64(st.st_size)) << path.toStdString();
        }
    }

    if (c.reference == Reference::Listed) {
        std::vector<std::string> expected;
        for (const QString& line : c.tree)
            expected.push_back(line.toStdString());
        EXPECT_EQ(describe(ours, false), expected);
        return;
    }
    const QString theirs = qpath(scratch.file("bsdtar"));
    QDir().mkpath(theirs);
    std::vector<std::string> command = {"bsdtar", "-xpf", archive.toStdString(), "-C", theirs.toStdString()};
    if (!c.peerPassword.isEmpty())
        command.insert(command.begin() + 1, {"--passphrase", c.peerPassword.toStdString()});
    ASSERT_NE(runCommand(command).status, -1) << "bsdtar is missing";
    const bool detail = c.reference == Reference::Peer;
    EXPECT_EQ(describe(ours, detail), describe(theirs, detail, c.renamed, c.absent));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ZipPeerFixturesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.fixture;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// The partner's fork and Finder information reach the item even where the
// partner carries extended attributes after them, as Mac OS X writes it.
TEST(ZipPeerMacPartners, ForkOfAPartnerWithExtendedAttributesIsApplied)
{
    TempFolder scratch;
    Session session(qpath(decodedFixture("test_write_disk_appledouble_zip.zip", scratch.path())));
    ASSERT_TRUE(session.opened);
    const QString out = qpath(scratch.file("out"));
    QDir().mkpath(out);
    session.extract(session.everything(), out);
    const auto fork = VFResourceFork::resourceForkForReadingAtPath(out + "/apple_double_dir/test_file");
    ASSERT_TRUE(fork);
    EXPECT_EQ(fork->dataForEntireResourceFork(), QByteArray("resource fork\n"));
    EXPECT_EQ(readFile((out + "/apple_double_dir/test_file").toStdString()), "test\n");
}

}  // namespace
