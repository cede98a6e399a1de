// Hard links come out as GNU tar and bsdtar make them: a link names its file however its path is
// written ("./x", "a//b", "/x" for "x"), and a link to itself, as GNU tar stores an item given
// twice, leaves the item as it is. A link never makes a symbolic link that leads elsewhere.

#include "TarTestUtil.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tartest;

namespace {

const char* kShapes = R"PY(
import io, sys, tarfile
out, form = sys.argv[1], sys.argv[2]
t = tarfile.open(out, 'w', format=tarfile.GNU_FORMAT)
def add(name, data=b'', **kw):
    i = tarfile.TarInfo(name); i.size = len(data); i.mtime = 1600000000; i.mode = kw.pop('mode', 0o644)
    for k, v in kw.items(): setattr(i, k, v)
    t.addfile(i, io.BytesIO(data) if data else None)
if form == 'written':
    add('ustar/linktest1', type=tarfile.DIRTYPE, mode=0o755)
    add('ustar/linktest1/regtype', b'regular\n')
    add('./ustar/linktest2/lnktype', type=tarfile.LNKTYPE, linkname='./ustar/linktest1/regtype')
    add('./dotted.txt', b'dotted\n')
    add('to-dotted', type=tarfile.LNKTYPE, linkname='dotted.txt')
    add('double', type=tarfile.LNKTYPE, linkname='ustar//linktest1/./regtype')
    add('absolute', type=tarfile.LNKTYPE, linkname='/ustar/linktest1/regtype')
else:
    # A symbolic link that stays inside where it stands, and hard links to it elsewhere.
    add('a/b/s', type=tarfile.SYMTYPE, linkname='../../x', mode=0o777)
    add('s-at-the-top', type=tarfile.LNKTYPE, linkname='a/b/s')
    add('c/d/s-as-deep', type=tarfile.LNKTYPE, linkname='a/b/s')
    add('a/b/s-beside', type=tarfile.LNKTYPE, linkname='./a/b/s')
    add('a/b/f', b'f\n')
    add('climbing', type=tarfile.LNKTYPE, linkname='a/../a/b/f')
    add('after.txt', b'after\n')
t.close()
)PY";

std::string makeArchive(const TempFolder& tmp, const std::string& name, const std::string& command)
{
    const std::string tree = tmp.file("tree-" + name);
    ::mkdir(tree.c_str(), 0755);
    const std::string archive = tmp.file(name + ".tar");
    const CommandResult made = runCommand(
        {"env", "PY=" + pythonProgram(), "OUT=" + archive, std::string("SHAPES=") + kShapes, "sh", "-c", command}, tree);
    EXPECT_EQ(made.status, 0) << made.output;
    keepAsSeed("hardlink-" + name + ".tar", readFile(archive));
    return archive;
}

// The names of each file that has more than one, "a=b" in sorted order, sorted.
std::vector<std::string> linkGroups(const std::string& folder)
{
    static const char* script = R"(
import os, sys
root, groups = sys.argv[1], {}
for dirpath, dirs, files in os.walk(root):
    for name in files:
        p = os.path.join(dirpath, name)
        st = os.lstat(p)
        if st.st_nlink > 1:
            groups.setdefault(st.st_ino, []).append(os.path.relpath(p, root))
for names in sorted('='.join(sorted(g)) for g in groups.values()):
    print(names)
)";
    return lines(python(script, {folder}).output);
}

std::vector<std::string> extractedBy(const std::vector<std::string>& command, const std::string& archive,
                                     const std::string& into)
{
    ::mkdir(into.c_str(), 0755);
    std::vector<std::string> argv = command;
    argv.insert(argv.end(), {"-xf", archive, "-C", into});
    runCommand(argv);
    return treeListing(into);
}

// Every entry through tar_extract_all beneath the folder; 1 or 0 with errno's text.
std::string extractAllBeneath(const std::string& archive, const std::string& into)
{
    ::mkdir(into.c_str(), 0755);
    _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
    if (!t || !tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        tar_free(t);
        return "open failed";
    }
    const int result = tar_extract_all(t, into.c_str());
    const std::string answer = result == 1 ? "1" : std::string("0 ") + std::strerror(errno);
    tar_free(t);
    return answer;
}

}  // namespace

TEST(HardLinks, MadeAsGnuTarAndBsdtarMakeThem)
{
    if (!haveCommand("tar") || !haveCommand("bsdtar"))
        GTEST_SKIP() << "no GNU tar or bsdtar";
    TempFolder tmp;
    const struct {
        const char* name;
        std::string command;
    } cases[] = {
        // GNU tar stores an item it is given again as a hard link to itself.
        {"given-twice", "mkdir sub && printf hello > sub/f && ln -s f sub/d && tar -cf \"$OUT\" sub sub/f sub/d"},
        {"written", "$PY -c \"$SHAPES\" \"$OUT\" written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = makeArchive(tmp, c.name, c.command);
        const std::string gnu = tmp.file(std::string("gnu-") + c.name);
        const std::vector<std::string> expected = extractedBy({"tar"}, archive, gnu);
        EXPECT_EQ(extractedBy({"bsdtar"}, archive, tmp.file(std::string("bsd-") + c.name)), expected);

        const std::string ours = tmp.file(std::string("ours-") + c.name);
        ::mkdir(ours.c_str(), 0755);
        EXPECT_EQ(extractAll(archive, TAR_FILTER_PLAIN, ours), std::vector<std::string>());
        EXPECT_EQ(treeListing(ours), expected);
        EXPECT_EQ(linkGroups(ours), linkGroups(gnu));

        const std::string all = tmp.file(std::string("all-") + c.name);
        EXPECT_EQ(extractAllBeneath(archive, all), "1");
        EXPECT_EQ(treeListing(all), expected);
        EXPECT_EQ(linkGroups(all), linkGroups(gnu));
    }
}

// Both peers make a hard link to a symbolic link wherever it is asked for, also where the link then
// leads out of the destination: here only one from whose folder it stays inside is made. Nor is a
// hard link whose target climbs (as bsdtar refuses it); the entries after both still come out.
TEST(HardLinks, NeverMakeASymbolicLinkThatLeadsOut)
{
    if (!haveCommand("tar"))
        GTEST_SKIP() << "no GNU tar";
    TempFolder tmp;
    const std::string archive = makeArchive(tmp, "to-a-link", "$PY -c \"$SHAPES\" \"$OUT\" to-a-link");
    const std::string ours = tmp.file("ours");
    ::mkdir(ours.c_str(), 0755);
    EXPECT_EQ(extractAll(archive, TAR_FILTER_PLAIN, ours),
              std::vector<std::string>({"s-at-the-top: " + std::string(std::strerror(EPERM)),
                                        "climbing: " + std::string(std::strerror(ENOENT))}));
    // GNU tar's tree without the two.
    std::vector<std::string> expected;
    for (const std::string& item : extractedBy({"tar"}, archive, tmp.file("gnu")))
        if (item.rfind("s-at-the-top|", 0) != 0 && item.rfind("climbing|", 0) != 0)
            expected.push_back(item);
    EXPECT_EQ(expected.size(), 9u);
    EXPECT_EQ(treeListing(ours), expected);
    EXPECT_EQ(linkGroups(ours), std::vector<std::string>({"a/b/s=a/b/s-beside=c/d/s-as-deep"}));
    const std::string all = tmp.file("all");
    EXPECT_EQ(extractAllBeneath(archive, all), std::string("0 ") + std::strerror(EPERM));
    EXPECT_EQ(treeListing(all), expected);
    EXPECT_EQ(linkGroups(all), std::vector<std::string>({"a/b/s=a/b/s-beside=c/d/s-as-deep"}));
}
