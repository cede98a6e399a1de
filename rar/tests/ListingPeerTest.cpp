// Listings compared with the peers: bsdtar for names, sizes, times and kinds;
// 7z for what bsdtar does not show.

#include "RarHeaders.h"
#include "RarTestUtil.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <dirent.h>
#include <map>
#include <sstream>

using namespace rartest;
using halcyon::test::haveCommand;
using halcyon::test::runCommand;

namespace {

// Runs the RAR lister over the fixture archives and checks its records entry by entry against what
// bsdtar or 7z prints for the same file. Helpers turn a peer's text into records and yield nothing
// when the peer fails, in which case the test skips that archive. Link kinds, host systems and
// split flags come from a second pass with the header reader, so three lists are matched by
// position and their lengths are asserted before any indexing. The final test needs no peer: it
// holds a volume set's listing against those of its single volumes.
std::vector<std::string> FixtureArchives()
{
    std::vector<std::string> names;
    std::string folder = Fixture("rar.rar");
    folder = folder.substr(0, folder.rfind('/'));
    // A folder that cannot be opened gives an empty list, which the minimum counts at the end of
    // the tests turn into a failure.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name.size() > 4 && (name.ends_with(".rar") || name.ends_with(".cbr")))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir promises no order; the volume set test needs "part0001" before "part0002" to join
    // the listings in sequence.
    std::sort(names.begin(), names.end());
    return names;
}

// One entry as bsdtar prints it, with link targets already cut from the name and the date kept as
// text such as "Jan 5 2020".
struct PeerLine {
    bool hardlink = false;
    std::string mode;
    int64_t size = 0;
    std::string date;
    std::string name;
};

// bsdtar -tvf lines; nothing when bsdtar reports an error.
std::optional<std::vector<PeerLine>> BsdtarListing(const std::string& path)
{
    // A peer that hangs is stopped after ten seconds; timeout then exits with a nonzero status, so
    // the archive counts as unreadable by bsdtar.
    auto result = runCommand({"timeout", "10", "bsdtar", "-tvf", path});
    if (result.status != 0 || result.output.find("bsdtar:") != std::string::npos)
        return std::nullopt;
    std::vector<PeerLine> lines;
    std::istringstream in(result.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        PeerLine peer;
        std::string links, uid, gid, month, day, year;
        fields >> peer.mode >> links >> uid >> gid >> peer.size >> month >> day >> year;
        std::getline(fields, peer.name);
        // The last >> stops before the blank that precedes the name. Just that one character goes,
        // so a name's own leading blanks survive.
        peer.name = peer.name.substr(1);
        // The arrow is cut only for symlinks: a regular file may have " -> " in its name.
        if (peer.mode[0] == 'l')
            peer.name = peer.name.substr(0, peer.name.find(" -> "));
        // "b link to a" becomes the name "b" with the hard link flag set.
        if (auto link = peer.name.find(" link to "); link != std::string::npos) {
            peer.name = peer.name.substr(0, link);
            peer.hardlink = true;
        }
        peer.date = month + " " + day + " " + year;
        lines.push_back(peer);
    }
    return lines;
}

// Gives a time the same shape as PeerLine::date, in the local time zone; times before 1970 count
// as 0.
std::string DateLikeBsdtar(int64_t unixTime)
{
    std::time_t t = unixTime < 0 ? 0 : std::time_t(unixTime);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, "%b %e %Y", &local);
    // %e pads a one-digit day with a blank. Reading the words back and joining them with single
    // blanks turns "Jan  5 2020" into "Jan 5 2020", just as the peer's line was treated.
    std::istringstream in(text);
    std::string month, day, year;
    in >> month >> day >> year;
    return month + " " + day + " " + year;
}

}  // namespace

TEST(ListingPeerTest, EveryVolumeListsLikeBsdtar)
{
    if (!haveCommand("bsdtar"))
        GTEST_SKIP() << "bsdtar is not installed";
    int compared = 0;
    for (const std::string& name : FixtureArchives()) {
        if (name == "rar5_dirdata.rar")
            continue;  // bsdtar 3.6.2 never ends on it
        SCOPED_TRACE(name);
        auto peer = BsdtarListing(Fixture(name));
        RunResult ours = RunRar({"l", "-idq", Fixture(name)});
        // bsdtar lists nothing for a RAR 5 volume that only continues a file.
        if (!peer || (peer->empty() && name.find(".part") != std::string::npos))
            continue;
        ++compared;
        std::vector<Listed> files;
        for (const Listed& item : ours.listed)
            if (!item.service)
                files.push_back(item);
        EXPECT_EQ(ours.code, rar::RarExitSuccess);
        // Fatal on purpose: the loop below uses one index for both lists.
        ASSERT_EQ(files.size(), peer->size());
        // Links are not in the records: our header reader says what kind an entry is.
        std::vector<rar::RarLinkKind> links;
        rar::RarFileInput input;
        ASSERT_TRUE(input.Open(Fixture(name)));
        rar::RarHeaderReader reader(input);
        ASSERT_TRUE(reader.IsArchive());
        rar::RarHeader header;
        // The loop ends on any status but Ok, so an early stop on an error shows only as a wrong
        // count in the assertion below.
        while (reader.Next(header) == rar::RarHeaderReader::Status::Ok)
            if (header.kind == rar::RarHeader::Kind::File)
                links.push_back(header.link);
        ASSERT_EQ(links.size(), peer->size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const PeerLine& p = (*peer)[i];
            const Listed& f = files[i];
            EXPECT_EQ(links[i] == rar::RarLinkKind::Symlink || links[i] == rar::RarLinkKind::WindowsSymlink,
                      p.mode[0] == 'l')
                << f.name;
            EXPECT_EQ(links[i] == rar::RarLinkKind::Hardlink, p.hardlink) << f.name;
            EXPECT_EQ(f.name, p.name);
            EXPECT_EQ(f.directory, p.mode[0] == 'd') << f.name;
            // A size of 0 from the peer is not held against ours, nor is the size of anything but
            // a regular file.
            if (p.mode[0] == '-' && p.size != 0) {
                EXPECT_EQ(f.unpacked, p.size) << f.name;
            }
            // bsdtar 3.6.2 loses the times of encrypted RAR 5 entries; 7z agrees with us.
            if (!f.encrypted) {
                EXPECT_EQ(DateLikeBsdtar(f.mtime), p.date) << f.name;
            }
            // Ten characters mean a Unix mode such as "-rw-r--r--"; other attribute texts have no
            // counterpart in bsdtar's mode column.
            if (f.attributes.size() == 10) {
                EXPECT_EQ(f.attributes, p.mode) << f.name;
            }
        }
    }
    // Skipped archives fail nothing by themselves; this floor keeps the test from passing with
    // hardly anything compared.
    EXPECT_GT(compared, 30);
}

namespace {

// The entries of `7z l -slt`, key by key; "-p" keeps it from asking for a password.
std::optional<std::vector<std::map<std::string, std::string>>> SevenZipListing(const std::string& path)
{
    auto result = runCommand({"timeout", "10", "7z", "l", "-slt", "-p", path});
    if (result.status != 0)
        return std::nullopt;
    std::vector<std::map<std::string, std::string>> entries;
    // What precedes the row of ten dashes describes the archive, not its entries. The rest of the
    // dashed line reads as an empty line, which adds no entry.
    std::istringstream in(result.output.substr(result.output.find("----------") + 10));
    std::string line;
    std::map<std::string, std::string> entry;
    while (std::getline(in, line)) {
        if (line.empty()) {
            if (!entry.empty())
                entries.push_back(entry);
            entry.clear();
            continue;
        }
        // The first " = " divides key from value, so "Path = a = b" gives "Path" and "a = b". A
        // key without a value ends in " =" and is kept with an empty string.
        auto eq = line.find(" = ");
        if (eq != std::string::npos)
            entry[line.substr(0, eq)] = line.substr(eq + 3);
        else if (line.ends_with(" ="))
            entry[line.substr(0, line.size() - 2)] = "";
    }
    // The last entry may end with the output instead of an empty line.
    if (!entry.empty())
        entries.push_back(entry);
    return entries;
}

// The attribute letters both texts know; 7z adds more, such as "L" for reparse points.
std::string Letters(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (std::string("VDRHSAC").find(c) != std::string::npos)
            out += c;
    // Sorted, so that the order of the letters does not matter: "DA" and "AD" both give "AD".
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(ListingPeerTest, WhatBsdtarDoesNotShowIsLike7z)
{
    if (!haveCommand("7z"))
        GTEST_SKIP() << "7z is not installed";
    // Two spellings stand for host 2. A name missing here makes at() throw below, which fails the
    // test.
    const std::map<std::string, int> hosts = {{"MS DOS", 0}, {"OS/2", 1}, {"Win32", 2}, {"Windows", 2},
                                              {"Unix", 3}, {"Mac OS", 4}, {"BeOS", 5}};
    int compared = 0;
    for (const std::string& name : FixtureArchives()) {
        // 7z reads volume sets as one; they are compared volume by volume elsewhere.
        if (name.find(".part") != std::string::npos)
            continue;
        SCOPED_TRACE(name);
        auto peer = SevenZipListing(Fixture(name));
        if (!peer)
            continue;
        RunResult ours = RunRar({"l", "-idq", Fixture(name)});
        std::vector<Listed> files;
        for (const Listed& item : ours.listed)
            if (!item.service)
                files.push_back(item);
        // Our header reader for what the records do not carry.
        std::vector<rar::RarHeader> headers;
        rar::RarFileInput input;
        ASSERT_TRUE(input.Open(Fixture(name)));
        rar::RarHeaderReader reader(input);
        ASSERT_TRUE(reader.IsArchive());
        rar::RarHeader header;
        while (reader.Next(header) == rar::RarHeaderReader::Status::Ok)
            if (header.kind == rar::RarHeader::Kind::File)
                headers.push_back(header);
        ASSERT_EQ(files.size(), peer->size());
        ASSERT_EQ(headers.size(), peer->size());
        ++compared;
        for (std::size_t i = 0; i < files.size(); ++i) {
            // Not const, because operator[] inserts an empty string for a key 7z did not print.
            auto& p = (*peer)[i];
            const Listed& f = files[i];
            SCOPED_TRACE(f.name);
            EXPECT_EQ(f.name, p["Path"]);
            EXPECT_EQ(std::to_string(f.packed), p["Packed Size"]);
            EXPECT_EQ(f.encrypted ? "+" : "-", p["Encrypted"]);
            EXPECT_EQ(f.directory ? "+" : "-", p["Folder"]);
            const std::string& attributes = p["Attributes"];
            // 7z puts the Unix mode last, after its own letters, so only the end is compared;
            // other texts are reduced to their common letters.
            if (f.attributes.size() == 10) {
                EXPECT_TRUE(attributes.ends_with(" " + f.attributes)) << attributes;
            } else {
                EXPECT_EQ(Letters(f.attributes), Letters(attributes));
            }
            EXPECT_EQ(headers[i].hostOS, hosts.at(p["Host OS"]));
            EXPECT_EQ(headers[i].splitBefore ? "+" : "-", p["Split Before"]);
            EXPECT_EQ(headers[i].splitAfter ? "+" : "-", p["Split After"]);
        }
    }
    EXPECT_GT(compared, 25);
}

TEST(ListingPeerTest, SetFromItsFirstVolumeIsEveryVolumeInTurn)
{
    for (const std::string& first : {std::string("rar_multivolume.part0001.rar"), std::string("rar5_multiarchive.part01.rar")}) {
        SCOPED_TRACE(first);
        RunResult all = RunRar({"l", "-idq", "-v", Fixture(first)});
        EXPECT_EQ(all.code, rar::RarExitSuccess);
        std::vector<std::string> joined;
        int volumes = 0;
        for (const std::string& name : FixtureArchives()) {
            // The prefix runs through ".part": "rar_multivolume.part0001.rar" selects every name
            // starting with "rar_multivolume.part".
            if (!name.starts_with(first.substr(0, first.find(".part") + 5)))
                continue;
            ++volumes;
            for (const Listed& item : RunRar({"l", "-idq", Fixture(name)}).listed)
                joined.push_back(item.name + " " + std::to_string(item.packed) + " " + std::to_string(item.unpacked));
        }
        std::vector<std::string> listed;
        for (const Listed& item : all.listed)
            listed.push_back(item.name + " " + std::to_string(item.packed) + " " + std::to_string(item.unpacked));
        EXPECT_GT(volumes, 3);
        // Equal as sequences: order and repeats count, so a file split over volumes must appear
        // once for each volume's listing of it, with the same packed size.
        EXPECT_EQ(listed, joined);
    }
}
