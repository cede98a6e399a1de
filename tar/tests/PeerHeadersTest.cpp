// Headers that old or unusual writers leave, made here byte by byte: checksums summed over signed
// bytes, extended headers stacked before one entry, global headers that give names or other
// values. We list and extract them as the peers do where they agree, and where they differ as
// keeps every entry apart; each is kept as a fuzz seed.

#include "TarTestUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

using namespace tartest;

namespace {

const std::string kEnd(1024, '\0');

// The header with its checksum summed over signed bytes, as old v7 and HP-UX tars sum them.
std::string withSignedChecksum(std::string header)
{
    std::memset(header.data() + 148, ' ', 8);
    int sum = 0;
    for (char c : header.substr(0, 512))
        sum += static_cast<signed char>(c);
    std::snprintf(header.data() + 148, 8, "%06o", unsigned(sum));
    return header;
}

std::string file(const std::string& name, const std::string& data)
{
    return rawHeader(name, '0', octalSize(data.size())) + blockPadded(data);
}

std::string link(const std::string& name, char type, const std::string& target)
{
    std::string header = rawHeader(name, type, octalSize(0));
    std::memcpy(header.data() + 157, target.data(), target.size());
    return withChecksum(header);
}

std::string extended(char type, const std::string& records)
{
    return rawHeader("PaxHeader", type, octalSize(records.size())) + blockPadded(records);
}

// Each item below a folder with its time and link target, then its kind, size, mode and bytes.
std::vector<std::string> itemsWithTimes(const std::string& folder)
{
    std::vector<std::string> items
        = lines(runCommand({"find", folder, "-mindepth", "1", "-printf", "%P %T@ %l\n"}).output);
    std::sort(items.begin(), items.end());
    for (const std::string& line : treeListing(folder))
        items.push_back(line);
    return items;
}

// What the peer extracts, beside what we extract, from the same archive.
void expectExtractedAs(const TempFolder& tmp, const std::string& archive, const std::string& peer)
{
    SCOPED_TRACE(peer);
    const std::string theirs = tmp.file("theirs");
    const std::string ours = tmp.file("ours");
    runCommand({"rm", "-rf", theirs, ours});
    ::mkdir(theirs.c_str(), 0755);
    ::mkdir(ours.c_str(), 0755);
    // bsdtar tells of stacked extended headers and fails at the end, having extracted the rest.
    runCommand({peer, "-xf", archive, "-C", theirs});
    int error = 0;
    extractAll(archive, TAR_FILTER_PLAIN, ours, &error);
    EXPECT_EQ(error, 0);
    const std::vector<std::string> expected = itemsWithTimes(theirs);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(itemsWithTimes(ours), expected);
}

}  // namespace

// A header summed over signed bytes is as good as one summed over unsigned bytes, as GNU tar,
// bsdtar and Python take it: two such entries in a row, with a plain one before them, all list
// and extract.
TEST(PeerHeaders, ChecksumsOverSignedBytesAreTaken)
{
    if (!haveCommand("tar") || !haveCommand("bsdtar"))
        GTEST_SKIP() << "no GNU tar or bsdtar";
    TempFolder tmp;
    std::string oldStyle = rawHeader("na\xefve\xff.txt", '0', octalSize(6));
    std::memset(oldStyle.data() + 257, 0, 8);  // no magic: a v7 header
    std::string owned = rawHeader("owned.txt", '0', octalSize(6));
    std::memcpy(owned.data() + 265, "j\xf6rg\xe9", 5);  // an owner's name beyond ASCII
    const std::string archive = tmp.file("signed.tar");
    writeFile(archive, withSignedChecksum(rawHeader("caf\xe9.txt", '0', octalSize(5))) + blockPadded("cafe\n")
                           + file("plain.txt", "plain\n") + withSignedChecksum(oldStyle) + blockPadded("naive\n")
                           + withSignedChecksum(owned) + blockPadded("owned\n") + kEnd);
    const std::vector<std::string> names = {"caf\xe9.txt", "plain.txt", "na\xefve\xff.txt", "owned.txt"};
    int error = 0;
    std::vector<std::string> damaged;
    std::vector<std::string> ourNames;
    for (const std::string& line : engineListing(archive, TAR_FILTER_PLAIN, &error, &damaged))
        ourNames.push_back(line.substr(0, line.find('|')));
    EXPECT_EQ(ourNames, names);
    EXPECT_TRUE(damaged.empty());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(lines(runCommand({"tar", "-tf", archive, "--quoting-style=literal"}).output), names);
    const CommandResult python = tartest::python(
        "import os, sys, tarfile\n"
        "for m in tarfile.open(sys.argv[1], encoding='utf-8', errors='surrogateescape'):\n"
        "    sys.stdout.buffer.write(os.fsencode(m.name) + b'\\n')\n",
        {archive});
    EXPECT_EQ(lines(python.output), names);
    expectExtractedAs(tmp, archive, "tar");
    expectExtractedAs(tmp, archive, "bsdtar");
    keepAsSeed("signed-checksums.tar", readFile(archive));
}

// Extended headers ('x') stacked before one entry: the entry is the last one's, as GNU tar and
// bsdtar read it, and the one left without its entry is named. A global header's ('g') name or
// link target is not given to every later entry, as bsdtar reads it (GNU tar and Python would
// make them all one); its other values are, as GNU tar and Python read them.
TEST(PeerHeaders, StackedAndGlobalExtendedHeadersKeepEveryEntryApart)
{
    if (!haveCommand("tar") || !haveCommand("bsdtar"))
        GTEST_SKIP() << "no GNU tar or bsdtar";
    TempFolder tmp;
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;  // as we list them; times as the peers extract them
        std::vector<std::string> damaged;
        std::vector<std::string> peers;  // those that extract it as we do
    } cases[] = {
        {"two names stacked",
         extended('x', paxRecord("path", "lost")) + extended('x', paxRecord("path", "kept.txt")) + file("short", "k\n")
             + file("lost", "l\n") + kEnd,
         {"kept.txt|0|644|2|", "lost|0|644|2|"}, {"lost"}, {"tar", "bsdtar"}},
        {"a name, then a time",
         extended('x', paxRecord("path", "lost")) + extended('x', paxRecord("mtime", "1500000000")) + file("own.txt", "o\n")
             + file("lost", "l\n") + kEnd,
         {"own.txt|0|644|2|", "lost|0|644|2|"}, {"lost"}, {"tar", "bsdtar"}},
        {"a time, then nothing of a name",
         extended('x', paxRecord("mtime", "1500000000")) + extended('x', paxRecord("uid", "7")) + file("own.txt", "o\n")
             + kEnd,
         {"own.txt|0|644|2|"}, {"PaxHeader"}, {"tar", "bsdtar"}},
        {"a global name",
         extended('g', paxRecord("path", "G")) + file("one", "1\n") + file("two", "2\n") + file("three", "3\n") + kEnd,
         {"one|0|644|2|", "two|0|644|2|", "three|0|644|2|"}, {}, {"bsdtar"}},
        {"a global link target",
         extended('g', paxRecord("linkpath", "L")) + link("sym", '2', "real") + file("real", "r\n")
             + link("hard", '1', "real") + kEnd,
         {"sym|2|644|0|real", "real|0|644|2|", "hard|1|644|0|real"}, {}, {"bsdtar"}},
        {"a global time and owner",
         extended('g', paxRecord("mtime", "1500000000") + paxRecord("uid", "4242")) + file("one", "1\n")
             + file("two", "2\n") + kEnd,
         {"one|0|644|2|", "two|0|644|2|"}, {}, {"tar"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = tmp.file("case.tar");
        writeFile(archive, c.bytes);
        int error = 0;
        std::vector<std::string> damaged;
        EXPECT_EQ(engineListing(archive, TAR_FILTER_PLAIN, &error, &damaged), c.lines);
        EXPECT_EQ(damaged, c.damaged);
        EXPECT_EQ(error, 0);
        for (const std::string& peer : c.peers)
            expectExtractedAs(tmp, archive, peer);
        std::string seed = std::string("pax-") + c.name + ".tar";
        std::replace(seed.begin(), seed.end(), ' ', '-');
        std::replace(seed.begin(), seed.end(), ',', '-');
        keepAsSeed(seed, c.bytes);
    }
}
