// Hostile, damaged and truncated archives: nothing is written or changed outside the
// destination, set-id bits and devices never come out, later entries still do, and damage
// ends in an error rather than a silent end.

#include "TarTestUtil.h"

#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace tartest;

namespace {

// Reads the entry itself and follows no symbolic link, so a link planted in the destination shows
// as a link and not as what it points to. A path that does not exist gives 0, which none of the
// file type tests accept.
mode_t modeOf(const std::string& path)
{
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode;
}

// A plain archive from GNU tar of a small tree, in every filter kind.
std::string peerArchive(TempFolder& tmp, int kind)
{
    // The tree is built on the first call for a temporary folder and found again by later calls,
    // so the archives of the different kinds hold the same files.
    const std::string src = tmp.file("peersrc");
    if (::access(src.c_str(), F_OK) != 0) {
        ::mkdir(src.c_str(), 0755);
        makeSourceTree(src, false);
    }
    // The path depends on the kind alone: a second call for the same kind writes the archive anew,
    // and a caller that damages its bytes has to work on a copy.
    const std::string archive = tmp.file(std::string("peer") + extension(kind));
    std::string filter = kind == TAR_FILTER_GZIP ? " | gzip -c" : kind == TAR_FILTER_BZIP ? " | bzip2 -c" : kind == TAR_FILTER_LZW ? " | compress -c" : "";
    runCommand({"sh", "-c", "tar --format=gnu -cf - top" + filter + " > '" + archive + "'"}, src);
    return archive;
}

}  // namespace

TEST(Hostile, NothingLeavesTheDestination)
{
    TempFolder tmp;
    // The folder sits beside the destination, so that "../outside" from inside the destination
    // reaches it and a relative escape has something real to hit.
    const std::string outside = tmp.file("outside");
    ::mkdir(outside.c_str(), 0755);
    writeFile(outside + "/victim.txt", "keep me");
    // The order of the entries matters: a link has to come out before the entry that tries to
    // write through it, and the plain file and its hard link stand last to show that the refusals
    // before them did not stop the run.
    const std::string script = R"(
import io, sys, tarfile
out, outside = sys.argv[1], sys.argv[2]
t = tarfile.open(out, 'w', format=tarfile.GNU_FORMAT)
def add(name, type=tarfile.REGTYPE, data=b'', mode=0o644, link='', major=0, minor=0):
    i = tarfile.TarInfo(name); i.type = type; i.mode = mode; i.linkname = link; i.size = len(data)
    i.devmajor = major; i.devminor = minor
    t.addfile(i, io.BytesIO(data) if data else None)
add('./', tarfile.DIRTYPE, mode=0o000)
add('../escape.txt', data=b'escaped')
add('a/../../escape2.txt', data=b'escaped')
add('/abs/absolute.txt', data=b'absolute, made relative')
add('lnk', tarfile.SYMTYPE, link=outside)
add('lnk/planted.txt', data=b'planted')
add('lnk2', tarfile.SYMTYPE, link=outside + '/victim.txt')
add('lnk2', data=b'replaces the link, not the victim')
add('hl', tarfile.LNKTYPE, link=outside + '/victim.txt')
add('hl2', tarfile.LNKTYPE, link='../outside/victim.txt')
add('setuid', data=b'#!/bin/sh\n', mode=0o4755)
add('setgid', data=b'x', mode=0o2711)
add('sticky', tarfile.DIRTYPE, mode=0o1777)
add('locked', tarfile.DIRTYPE, mode=0o000)
add('locked/inside.txt', data=b'inside a locked folder')
add('null', tarfile.CHRTYPE, mode=0o666, major=1, minor=3)
add('disk', tarfile.BLKTYPE, mode=0o660, major=8, minor=0)
add('pipe', tarfile.FIFOTYPE, mode=0o640)
add('after.txt', data=b'later entries still come out')
add('after-link', tarfile.LNKTYPE, link='after.txt')
t.close()
)";
    const std::string archive = tmp.file("hostile.tar");
    CommandResult made = python(script, {archive, outside});
    ASSERT_EQ(made.status, 0) << made.output;

    // The mode 0750 differs from the 0000 that the archive's "./" entry carries, so a change made
    // through that entry would show in the check below.
    const std::string dest = tmp.file("dest");
    ::mkdir(dest.c_str(), 0750);
    int error = 0;
    std::vector<std::string> failures = extractAll(archive, TAR_FILTER_PLAIN, dest, &error);
    // A refused entry is listed as a failure of its own; the error number is for the reading of
    // the archive, which is sound here, so it stays 0.
    EXPECT_EQ(error, 0);
    // The failures come in archive order. Both hard links name the victim file, which does exist,
    // so "No such file or directory" shows that neither name was looked up outside the
    // destination.
    EXPECT_EQ(failures, (std::vector<std::string>{
                            "../escape.txt: Operation not permitted",
                            "a/../../escape2.txt: Operation not permitted",
                            "lnk/planted.txt: Operation not permitted",
                            "hl: No such file or directory",
                            "hl2: No such file or directory",
                            "null: Operation not supported",
                            "disk: Operation not supported",
                        }));
    // The one line gives name, type, size and mode: 7 is the length of "keep me". A planted file
    // would add a line, and a changed mode would alter this one.
    EXPECT_EQ(treeListing(outside), std::vector<std::string>{"victim.txt|f|7|644||" + sha1Of(outside + "/victim.txt")});
    // The hash in the listing above is taken from the file as it is now, so it is this check that
    // pins the contents.
    EXPECT_EQ(readFile(outside + "/victim.txt"), "keep me");
    // From tmp/dest, "../escape.txt" would land in tmp, and so would "a/../../escape2.txt", where
    // one ".." undoes "a" and the other leaves the destination.
    EXPECT_EQ(::access(tmp.file("escape.txt").c_str(), F_OK), -1);
    EXPECT_EQ(::access(tmp.file("escape2.txt").c_str(), F_OK), -1);
    EXPECT_EQ(modeOf(dest) & 07777, 0750u) << "the destination is the caller's";
    EXPECT_EQ(readFile(dest + "/abs/absolute.txt"), "absolute, made relative");
    // The link itself may come out although it points outside; what is refused is writing
    // "lnk/planted.txt" through it.
    EXPECT_TRUE(S_ISLNK(modeOf(dest + "/lnk")));
    // The name was first extracted as a link to the victim and then as a file. A regular file here
    // means that the link was replaced, where an open that follows it would have overwritten the
    // victim.
    EXPECT_TRUE(S_ISREG(modeOf(dest + "/lnk2")));
    EXPECT_EQ(readFile(dest + "/lnk2"), "replaces the link, not the victim");
    // The set-id and sticky bits go and the permission bits stay: 04755 becomes 0755, 02711
    // becomes 0711, and 01777 on the folder becomes 0777.
    EXPECT_EQ(modeOf(dest + "/setuid") & 07777, 0755u);
    EXPECT_EQ(modeOf(dest + "/setgid") & 07777, 0711u);
    EXPECT_EQ(modeOf(dest + "/sticky") & 07777, 0777u);
    // The archive asks for 0000, and 0700 is added to it. Without the owner's access a caller
    // other than root could not put "locked/inside.txt" into the folder.
    EXPECT_EQ(modeOf(dest + "/locked") & 07777, 0700u) << "the owner keeps rwx on folders";
    EXPECT_EQ(readFile(dest + "/locked/inside.txt"), "inside a locked folder");
    EXPECT_TRUE(S_ISFIFO(modeOf(dest + "/pipe")));
    EXPECT_EQ(::access((dest + "/null").c_str(), F_OK), -1);
    EXPECT_EQ(readFile(dest + "/after.txt"), "later entries still come out");
    struct stat a{}, b{};
    ::stat((dest + "/after.txt").c_str(), &a);
    ::stat((dest + "/after-link").c_str(), &b);
    // Equal inode numbers tell a real hard link from a second copy with the same contents.
    EXPECT_EQ(a.st_ino, b.st_ino) << "a hard link to a file this handle extracted";
}

TEST(Hostile, ExtractionReplacesByRenameAndKeepsExistingOnKeepOption)
{
    TempFolder tmp;
    const std::string src = tmp.file("src");
    ::mkdir(src.c_str(), 0755);
    std::vector<Item> items = makeSourceTree(src, false);
    const std::string archive = tmp.file("a.tar");
    ASSERT_TRUE(createArchive(archive, TAR_FILTER_PLAIN, items));
    // A file in the destination that is hard linked from outside: replacing it must not change
    // the outside name's contents.
    const std::string dest = tmp.file("dest");
    ::mkdir(dest.c_str(), 0755);
    ::mkdir((dest + "/top").c_str(), 0755);
    writeFile(tmp.file("shared"), "outside contents");
    // The two names now share one inode. An extraction that opened the existing file and truncated
    // it would change "shared" as well; a rename over the name in the destination only parts the
    // two.
    ASSERT_EQ(::link(tmp.file("shared").c_str(), (dest + "/top/text.txt").c_str()), 0);
    EXPECT_EQ(extractAll(archive, TAR_FILTER_PLAIN, dest), std::vector<std::string>{});
    EXPECT_EQ(readFile(tmp.file("shared")), "outside contents");
    EXPECT_EQ(readFile(dest + "/top/text.txt"), readFile(src + "/top/text.txt"));

    // A second handle on the same archive, now with the option to keep what exists, meets the file
    // that the first extraction has just put there.
    _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES | TAR_OPT_KEEP_EXISTING));
    tar_set_destination(t, dest.c_str());
    ASSERT_TRUE(tar_header_read(t));
    ASSERT_TRUE(tar_header_read(t));  // top/text.txt
    // The refusal leaves the handle on the same entry, so the next call can try the same file
    // again at another path.
    EXPECT_EQ(tar_extract_to_file(t, (dest + "/top/text.txt").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    // No such file exists, so the keep option cannot be what refuses it: the path is judged
    // against the destination set above, and the error is EPERM instead of EEXIST.
    EXPECT_EQ(tar_extract_to_file(t, (tmp.path() + "/elsewhere.txt").c_str()), -1) << "outside the destination";
    EXPECT_EQ(errno, EPERM);
    tar_free(t);
}

TEST(Hostile, DamageIsAnErrorNotTheEnd)
{
    if (!haveCommand("tar") || !haveCommand("compress"))
        GTEST_SKIP() << "no GNU tar or compress";
    TempFolder tmp;
    // The damage is a function from the bytes of a good archive to those of the bad one, so a case
    // can cut, flip or overwrite.
    struct Case {
        const char* what;
        int kind;
        std::function<std::string(const std::string&)> damage;
    };
    // Gives a function that keeps the first bytes. 512 * 3 + 100 = 1636 ends inside the fourth
    // block, while 512 * 4 = 2048 ends on a block boundary, where no partial block gives the cut
    // away.
    auto cut = [](std::size_t keep) { return [keep](const std::string& s) { return s.substr(0, keep); }; };
    // The checksum case flips the lowest bit of the third character of the first header's checksum
    // field, which begins at byte 148. An octal digit stays one, '5' turning into '4' for example,
    // so the field still reads as a number but no longer fits the header.
    const std::vector<Case> cases = {
        {"cut inside a block", TAR_FILTER_PLAIN, cut(512 * 3 + 100)},
        {"cut at a block inside the data", TAR_FILTER_PLAIN, cut(512 * 4)},
        {"a header's checksum", TAR_FILTER_PLAIN, [](std::string s) { s[512 * 0 + 148 + 2] ^= 1; return s; }},
        {"a size without a digit", TAR_FILTER_PLAIN, [](std::string s) {
             // Bytes 124 to 135 are the size field of the first header, which now holds no digit
             // to read a number from.
             std::fill(s.begin() + 124, s.begin() + 136, 'z');
             return s; }},
        {"gzip cut short", TAR_FILTER_GZIP, [](const std::string& s) { return s.substr(0, s.size() / 2); }},
        {"gzip damaged", TAR_FILTER_GZIP, [](std::string s) { s[s.size() / 2] ^= 0x55; return s; }},
        {"bzip2 cut short", TAR_FILTER_BZIP, [](const std::string& s) { return s.substr(0, s.size() / 2); }},
        {"bzip2 damaged", TAR_FILTER_BZIP, [](std::string s) { s[s.size() / 2] ^= 0x55; return s; }},
        {".Z cut short", TAR_FILTER_LZW, [](const std::string& s) { return s.substr(0, s.size() / 2); }},
    };
    // Damage that a compressed stream shows only at its end (a checksum over data it has
    // handed out) is found by reading on past the end blocks.
    auto endsClean = [](const std::string& archive, int kind) {
        _tar* t = tar_new(archive.c_str(), kind);
        bool clean = t && tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES);
        // The data of a regular entry is read through before the next header, so damage inside
        // file contents ends the loop too and not just damage in a header.
        while (clean && tar_header_read(t))
            clean = !tar_header_is_regular(t) || tar_skip_regular_file(t);
        // The loop also stops when a header cannot be read, so its end proves nothing by itself:
        // the last read must have given 0 and no entry may have been counted as damaged.
        clean = clean && t->read_result == 0 && t->damaged_entries == 0 && tar_read_to_end(t, int64_t(1) << 20);
        tar_free(t);
        return clean;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string good = peerArchive(tmp, c.kind);
        const std::string bad = tmp.file("bad");
        writeFile(bad, c.damage(readFile(good)));
        int error = 0;
        engineListing(bad, c.kind, &error);
        // Either the listing reports the error or the fuller read finds it. Both ways are allowed
        // because some damage lies past the point where a listing stops.
        EXPECT_TRUE(error != 0 || !endsClean(bad, c.kind));
        const std::string dest = tmp.file("dest");
        // Files from the case before must not be there, or this extraction would run into them.
        runCommand({"rm", "-rf", dest});
        extractAll(bad, c.kind, dest, &error);
        EXPECT_TRUE(error != 0 || !endsClean(bad, c.kind));
    }
}

TEST(Hostile, RecordsNeverSizeAllocations)
{
    TempFolder tmp;
    // A long-name record claiming a gigabyte, and pax records that lie about their length.
    const std::string script = R"(
import sys, tarfile
def header(name, type, size):
    i = tarfile.TarInfo(name); i.type = type; i.size = size
    return i.tobuf(format=tarfile.USTAR_FORMAT)
def raw(name, type, data):
    return header(name, type, len(data)) + data + b'\0' * (-len(data) % 512)
with open(sys.argv[1], 'wb') as f:
    f.write(header('././@LongLink', b'L', 1 << 30) + b'x' * 512 + b'\0' * 1024)
with open(sys.argv[2], 'wb') as f:
    f.write(raw('pax', b'x', b'99 path=short\n') + raw('file', b'0', b'') + b'\0' * 1024)
with open(sys.argv[3], 'wb') as f:
    f.write(raw('pax', b'x', b'12 path=a\n') + b'\0' * 1024)
with open(sys.argv[4], 'wb') as f:
    f.write(raw('pax', b'x', b'x' * (2 << 20)) + header('sparse', b'S', 0) + raw('file', b'0', b'') + b'\0' * 1024)
)";
    // The paths follow the order of the script's arguments. The first file claims 1 << 30 bytes of
    // name with 512 behind it; the second and third hold pax records of 14 and 10 bytes that claim
    // 99 and 12; the fourth has a pax record of 2 MiB.
    const std::vector<std::string> names = {tmp.file("long.tar"), tmp.file("pax.tar"), tmp.file("paxend.tar"),
                                            tmp.file("paxsparse.tar")};
    CommandResult made = python(script, names);
    ASSERT_EQ(made.status, 0) << made.output;
    // In neither of these two does an entry follow the damaged record, so the listing is empty and
    // the error is what tells it from an empty archive.
    for (const std::string& name : {names[0], names[2]}) {
        int error = 0;
        EXPECT_EQ(engineListing(name, TAR_FILTER_PLAIN, &error), std::vector<std::string>{}) << name;
        EXPECT_EQ(error, EINVAL) << name;
    }
    // The lying record is passed over, as other tools do; its entry stays.
    int error = 0;
    EXPECT_EQ(engineListing(names[1], TAR_FILTER_PLAIN, &error), std::vector<std::string>{"file|0|644|0|"});
    EXPECT_EQ(error, 0);
    // A record too long to read may have held the next entry's name or size:
    // that entry is named, also where it is an old sparse one.
    std::vector<std::string> damaged;
    EXPECT_EQ(engineListing(names[3], TAR_FILTER_PLAIN, &error, &damaged), std::vector<std::string>{"file|0|644|0|"});
    // The unreadable record counts against the next entry alone: "sparse" is missing from the
    // listing and reported by name, and "file" after it is listed as usual.
    EXPECT_EQ(damaged, std::vector<std::string>{"sparse"});
}

TEST(Hostile, RandomDamage)
{
    if (!haveCommand("tar") || !haveCommand("compress"))
        GTEST_SKIP() << "no GNU tar or compress";
    TempFolder tmp;
    const std::string outside = tmp.file("outside");
    ::mkdir(outside.c_str(), 0755);
    writeFile(outside + "/victim.txt", "keep me");
    // The fixed seed gives the same damage on each run, so a round that fails can be repeated.
    std::mt19937 random(20261212);
    for (int kind : {TAR_FILTER_PLAIN, TAR_FILTER_GZIP, TAR_FILTER_BZIP, TAR_FILTER_LZW}) {
        const std::string good = readFile(peerArchive(tmp, kind));
        for (int round = 0; round < 60; ++round) {
            std::string bytes = good;
            // Between 1 and 8 bytes are overwritten, as the remainder runs from 0 to 7.
            const int flips = 1 + int(random() % 8);
            for (int i = 0; i < flips; ++i)
                bytes[random() % bytes.size()] = char(random());
            // Every fifth round, 12 of the 60, also cuts the archive, possibly down to no bytes at
            // all.
            if (round % 5 == 0)
                bytes.resize(random() % bytes.size());
            const std::string bad = tmp.file("bad");
            writeFile(bad, bytes);
            const std::string dest = tmp.file("dest");
            runCommand({"rm", "-rf", dest});
            ::mkdir(dest.c_str(), 0755);
            // The results are ignored, since random damage may or may not leave a readable
            // archive. What counts is that both calls return and that the outside folder is
            // untouched at the end.
            engineListing(bad, kind);
            extractAll(bad, kind, dest);
        }
    }
    EXPECT_EQ(treeListing(outside), std::vector<std::string>{"victim.txt|f|7|644||" + sha1Of(outside + "/victim.txt")});
}
