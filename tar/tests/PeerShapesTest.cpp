// Archives that peers write in shapes of their own (GNU incremental dumps, a later volume of a
// multi-volume archive read alone, volume labels, files stored twice with hard links to each
// copy, names at the edges of the header fields, times and ids beyond octal fields, odd blocking,
// folders stored as files whose names end in "/")
// list as GNU tar lists them and extract as it extracts them; a rewrite carries the entries it
// does not touch as they were.

#include "TarTestUtil.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>

using namespace tartest;

namespace {

// Python writes what the peers' own commands cannot: a file stored twice with hard links after
// each copy, and names, times and ids at the edges of the header fields.
const char* kPythonShapes = R"PY(
import io, sys, tarfile
out, form = sys.argv[1], sys.argv[2]
fmt = {'gnu': tarfile.GNU_FORMAT, 'pax': tarfile.PAX_FORMAT, 'ustar': tarfile.USTAR_FORMAT, 'slash': tarfile.USTAR_FORMAT}[form]
t = tarfile.open(out, 'w', format=fmt, encoding='utf-8', errors='surrogateescape')
def add(name, data=b'', **kw):
    i = tarfile.TarInfo(name); i.size = len(data); i.mtime = kw.pop('mtime', 1600000000); i.mode = kw.pop('mode', 0o644)
    for k, v in kw.items(): setattr(i, k, v)
    t.addfile(i, io.BytesIO(data) if data else None)
if form == 'slash':
    # Folders as some writers store them: files whose names end in "/".
    add('plain/', type=tarfile.REGTYPE, mode=0o750)
    add('plain/in.txt', b'in\n')
    add('contiguous/', type=tarfile.CONTTYPE, mode=0o755)
    add('contiguous/in.txt', b'in too\n')
    t.close()
    sys.exit(0)
add('target', b'first\n')
add('link-to-first', type=tarfile.LNKTYPE, linkname='target')
add('target', b'second, longer\n', mode=0o600)
add('link-to-second', type=tarfile.LNKTYPE, linkname='target')
if form == 'ustar':
    add('p' * 155 + '/' + 'x' * 99, b'prefix 155, name 99\n')
    add('p' * 154 + '/' + 'y' * 100, b'prefix 154, name 100\n')
    add('h' * 155 + '/sl', type=tarfile.SYMTYPE, linkname='s' * 100, mode=0o777)
else:
    for n in (99, 100, 101, 155, 156, 255):
        add('n' * n, b'%d\n' % n)
    add('bad-\udce9-latin1.txt', b'latin\n')
    add('old.txt', b'old\n', mtime=-86400 * 365 * 20)
    add('future.txt', b'future\n', mtime=2 ** 40)
    add('ids.txt', b'ids\n', uid=2 ** 22, gid=2 ** 23 + 7)
    add('long-link', type=tarfile.SYMTYPE, linkname='a/' * 130 + 'x', mode=0o777)
    add('long-hard', type=tarfile.LNKTYPE, linkname='n' * 155)
t.close()
)PY";

// A tree of folders and files that the shell cases store.
const char* kMakeTree = "mkdir -p d/sub && printf hello > d/a.txt && printf x > d/sub/b && "
                        "head -c 30000 /dev/urandom > big.bin && printf small > s.txt && head -c 5000 /dev/urandom > mid.bin";

struct Shape {
    const char* name;
    std::string command;  // run in the tree's folder; writes $OUT
    int kind;
    std::vector<std::string> damaged;  // entries named as damaged, not listed
};

const std::vector<Shape>& shapes()
{
    static const std::vector<Shape> all = {
        // Folders of an incremental dump ('D') carry the names they held as data.
        {"GNU incremental, level 0", "tar -g snap -cf \"$OUT\" d", TAR_FILTER_PLAIN, {}},
        {"GNU incremental, level 1, gzip",
         "tar -g snap -cf /dev/null d && printf more > d/c.txt && rm d/a.txt && tar -g snap -czf \"$OUT\" d", TAR_FILTER_GZIP, {}},
        {"GNU incremental, posix, compress", "tar --format=posix -g snap -cf - d | compress -c > \"$OUT\"; [ $? -ne 1 ]",
         TAR_FILTER_LZW, {}},
        // The second volume alone begins with the rest of a file ('M'), which GNU tar refuses.
        {"second volume of a multi-volume archive",
         "tar -cM -L 20 -f first.tar -f \"$OUT\" big.bin s.txt mid.bin", TAR_FILTER_PLAIN, {"big.bin"}},
        {"volume label, gnu", "tar --format=gnu -V 'A label' -cf \"$OUT\" d s.txt", TAR_FILTER_PLAIN, {}},
        {"volume label, posix, bzip2", "tar --format=posix -V 'A label' -cjf \"$OUT\" d s.txt", TAR_FILTER_BZIP, {}},
        {"blocking factor 126", "tar -b 126 -cf \"$OUT\" d s.txt", TAR_FILTER_PLAIN, {}},
        {"blocking factor 1", "tar -b 1 -cf \"$OUT\" d s.txt", TAR_FILTER_PLAIN, {}},
        // A file stored again after its hard link: the link keeps the copy before it.
        {"GNU tar -r of a file after its link",
         "printf first > f && ln f l && tar -cf \"$OUT\" f l && rm f && printf 'second, longer' > f && tar -rf \"$OUT\" f",
         TAR_FILTER_PLAIN, {}},
        {"GNU tar -r of a file and its link", "printf first > f && tar -cf \"$OUT\" f && ln f l && tar -rf \"$OUT\" f l",
         TAR_FILTER_PLAIN, {}},
        {"Python, gnu", "$PY -c \"$SHAPES\" \"$OUT\" gnu", TAR_FILTER_PLAIN, {}},
        {"Python, pax", "$PY -c \"$SHAPES\" \"$OUT\" pax", TAR_FILTER_PLAIN, {}},
        {"Python, ustar", "$PY -c \"$SHAPES\" \"$OUT\" ustar", TAR_FILTER_PLAIN, {}},
        {"Python, folders stored as files named with a slash", "$PY -c \"$SHAPES\" \"$OUT\" slash", TAR_FILTER_PLAIN, {}},
    };
    return all;
}

std::string makeShape(const TempFolder& tmp, const Shape& shape, const std::string& archive)
{
    const std::string tree = tmp.file("tree");
    runCommand({"rm", "-rf", tree});
    ::mkdir(tree.c_str(), 0755);
    // The environment carries the script: its quotes stay out of the command's.
    const CommandResult made = runCommand({"env", "PY=" + pythonProgram(), "OUT=" + archive,
                                           std::string("SHAPES=") + kPythonShapes, "sh", "-c",
                                           std::string(kMakeTree) + " && " + shape.command},
                                          tree);
    return made.status == 0 ? std::string() : made.output;
}

// Names as GNU tar lists them, without its labels and the pieces of files continued from an
// earlier volume, which it lists but never extracts.
std::vector<std::string> gnuNames(const std::string& archive)
{
    std::vector<std::string> names;
    for (const std::string& line : lines(runCommand({"tar", "-tvf", archive, "--quoting-style=literal"}).output)) {
        if (line.empty() || line[0] == 'V' || line[0] == 'M' || line.rfind("tar: ", 0) == 0)
            continue;
        // "MODE OWNER SIZE DATE TIME NAME[ -> TARGET| link to TARGET]"
        std::istringstream in(line);
        std::string field;
        for (int i = 0; i < 5; ++i)
            in >> field;
        std::string name;
        std::getline(in, name);
        name = name.substr(name.find_first_not_of(' '));
        for (const char* separator : {" -> ", " link to "})
            if (const std::size_t at = name.find(separator); at != std::string::npos)
                name = name.substr(0, at);
        names.push_back(name);
    }
    return sortedNames(names);
}

// A file name for a fuzz seed: the case's name in letters, digits and dashes.
std::string seedName(const std::string& name, const char* suffix)
{
    std::string out = "shape-";
    for (char c : name)
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return out + suffix;
}

std::vector<std::string> engineNames(const std::string& archive, int kind, std::vector<std::string>* damaged, int* error)
{
    std::vector<std::string> names;
    _tar* t = tar_new(archive.c_str(), kind);
    if (!t || !tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        tar_free(t);
        *error = -1;
        return names;
    }
    while (tar_header_read(t)) {
        names.push_back(tar_header_get_pathname(t));
        if (tar_header_is_regular(t))
            tar_skip_regular_file(t);
    }
    *damaged = t->damaged_names;
    *error = t->read_result;
    tar_free(t);
    return sortedNames(names);
}

}  // namespace

TEST(PeerShapes, ListAndExtractAsGnuTarDoes)
{
    if (!haveCommand("tar") || !haveCommand("compress"))
        GTEST_SKIP() << "no GNU tar or compress";
    TempFolder tmp;
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        const std::string archive = tmp.file(std::string("shape") + extension(shape.kind));
        std::remove(archive.c_str());
        const std::string failure = makeShape(tmp, shape, archive);
        ASSERT_EQ(failure, "");
        std::vector<std::string> damaged;
        int error = 0;
        EXPECT_EQ(engineNames(archive, shape.kind, &damaged, &error), gnuNames(archive));
        EXPECT_EQ(error, 0);
        EXPECT_EQ(damaged, shape.damaged);

        const std::string ours = tmp.file("ours");
        const std::string gnu = tmp.file("gnu");
        runCommand({"rm", "-rf", ours, gnu});
        ::mkdir(ours.c_str(), 0755);
        ::mkdir(gnu.c_str(), 0755);
        // GNU tar fails on the links that name nothing it extracted, and extracts the rest.
        runCommand({"tar", "-xf", archive, "-C", gnu});
        extractAll(archive, shape.kind, ours, &error);
        EXPECT_EQ(error, 0);
        const std::vector<std::string> expected = treeListing(gnu);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(treeListing(ours), expected);
        keepAsSeed(seedName(shape.name, extension(shape.kind)), readFile(archive));
    }
}

TEST(PeerShapes, TimesAndIdsBeyondOctalFieldsReadAsPythonWroteThem)
{
    TempFolder tmp;
    const std::string archive = tmp.file("times.tar");
    for (const char* form : {"gnu", "pax"}) {
        SCOPED_TRACE(form);
        ASSERT_EQ(python(kPythonShapes, {archive, form}).status, 0);
        _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
        ASSERT_TRUE(t && tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
        std::vector<std::string> seen;
        while (tar_header_read(t)) {
            const std::string name = tar_header_get_pathname(t);
            if (name == "old.txt" || name == "future.txt" || name == "ids.txt")
                seen.push_back(name + " " + std::to_string(tar_header_get_mtime(t)) + " "
                               + std::to_string(tar_header_get_uid(t)) + " " + std::to_string(tar_header_get_gid(t)));
        }
        EXPECT_EQ(t->read_result, 0);
        tar_free(t);
        EXPECT_EQ(seen, (std::vector<std::string>{"old.txt -630720000 0 0", "future.txt 1099511627776 0 0",
                                                  "ids.txt 1600000000 4194304 8388615"}));
    }
}

// Hand-made dump folders and pieces of files whose sizes lie, and a folder's name on a file with
// data: the reading stops with an error or goes on past them, never lists a piece as a file, and
// keeps to the blocks that sizes describe.
TEST(PeerShapes, DumpFoldersPiecesAndSlashedFilesWhoseSizesLie)
{
    TempFolder tmp;
    const std::string end(1024, '\0');
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> listed;
        std::vector<std::string> damaged;
        int result;
    } cases[] = {
        {"a dump folder claiming 8 GiB of names", rawHeader("dir/", 'D', octalSize(077777777777)) + blockPadded(std::string("Nfoo\0", 5)) + end,
         {"dir/"}, {}, -1},
        {"a dump folder whose names run past its size",
         rawHeader("dir/", 'D', octalSize(3)) + blockPadded(std::string("Nfoo\0Nbar\0", 10)) + rawHeader("dir/f", '0', octalSize(2))
             + blockPadded("hi") + end,
         {"dir/", "dir/f"}, {}, 0},
        {"a piece of a file at the start", rawHeader("piece", 'M', octalSize(600)) + blockPadded(std::string(600, 'x'))
             + rawHeader("after", '0', octalSize(2)) + blockPadded("ok") + end,
         {"after"}, {"piece"}, 0},
        // Peers take it for a folder and its data for damage: it is the file its size describes.
        {"a file named with a slash that holds data", rawHeader("withdata/", '0', octalSize(5)) + blockPadded("hello")
             + rawHeader("after", '0', octalSize(2)) + blockPadded("ok") + end,
         {"withdata/", "after"}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = tmp.file("hostile.tar");
        writeFile(archive, c.bytes);
        _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
        ASSERT_TRUE(t && tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
        std::vector<std::string> listed;
        while (tar_header_read(t))
            listed.push_back(tar_header_get_pathname(t));
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(t->damaged_names, c.damaged);
        EXPECT_EQ(t->read_result, c.result);
        tar_free(t);
        keepAsSeed(seedName(c.name, ".tar"), c.bytes);
    }
}

// What some writers leave after their entries: one end block, then junk. Reading takes it for
// the end, and so does a rewrite, which leaves the junk out as GNU tar's delete does; a good
// header after the junk makes it damage, which no rewrite carries over.
TEST(PeerShapes, ARewriteEndsAtASingleEndBlockAsReadingDoes)
{
    if (!haveCommand("tar") || !haveCommand("compress"))
        GTEST_SKIP() << "no GNU tar or compress";
    TempFolder tmp;
    auto entry = [](const std::string& name, const std::string& data) {
        return rawHeader(name, '0', octalSize(data.size())) + blockPadded(data);
    };
    const std::string entries = entry("a.txt", "alpha") + entry("b.txt", "beta") + entry("c.txt", "gamma");
    const std::string junk = std::string(512, '\0') + std::string(512, 'j') + std::string(512, '\x7f');
    const std::string added = tmp.file("added.txt");
    writeFile(added, "added");
    for (int kind : {TAR_FILTER_PLAIN, TAR_FILTER_GZIP, TAR_FILTER_BZIP, TAR_FILTER_LZW}) {
        for (bool headerAfter : {false, true}) {
            SCOPED_TRACE(std::string(extension(kind)) + (headerAfter ? ", a header after the junk" : ""));
            const std::string plain = tmp.file("junk-plain");
            writeFile(plain, entries + junk + (headerAfter ? entry("d.txt", "delta") + std::string(1024, '\0') : ""));
            const std::string archive = tmp.file(std::string("junk") + extension(kind));
            std::remove(archive.c_str());
            const std::string compress = kind == TAR_FILTER_GZIP ? "gzip -c" : kind == TAR_FILTER_BZIP ? "bzip2 -c"
                                         : kind == TAR_FILTER_LZW ? "compress -c" : "cat";
            ASSERT_NE(runCommand({"sh", "-c", compress + " < '" + plain + "' > '" + archive + "'"}).status, 1);
            const std::string before = readFile(archive);

            _tar* t = tar_new(archive.c_str(), kind);
            ASSERT_TRUE(t);
            const char* drop[] = {"b.txt"};
            int ok = tar_reset(t, TAR_MODE_DELETE, TAR_OPT_LONG_NAMES) && tar_delete_files(t, drop, 1)
                     && tar_append_file(t, added.c_str(), "added.txt") && tar_append_eof(t);
            const int error = errno;
            if (!ok)
                tar_set_cancel(t, 1);
            tar_free(t);
            if (headerAfter) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(error, EINVAL);
                EXPECT_EQ(readFile(archive), before);
                continue;
            }
            EXPECT_TRUE(ok) << std::strerror(error);
            const CommandResult listed = runCommand({"tar", tarOption(kind), "-tf", archive});
            EXPECT_EQ(listed.status, 0) << listed.output;
            EXPECT_EQ(listed.output, "a.txt\nc.txt\nadded.txt\n");
            const CommandResult bsd = runCommand({"bsdtar", "-tf", archive});
            EXPECT_EQ(bsd.output, "a.txt\nc.txt\nadded.txt\n");
            EXPECT_EQ(runCommand({"tar", tarOption(kind), "-xOf", archive, "c.txt"}).output, "gamma");
        }
    }
}

// After the end blocks: zeros, junk, or another archive joined to this one (as `cat` joins them,
// also a block of junk before it), in every kind. Only the last is told as a header that follows.
TEST(PeerShapes, WhatFollowsTheEndTellsAnotherArchiveFromJunk)
{
    if (!haveCommand("compress"))
        GTEST_SKIP() << "no compress";
    TempFolder tmp;
    const std::string first = rawHeader("a.txt", '0', octalSize(5)) + blockPadded("alpha") + std::string(1024, '\0');
    const std::string second = rawHeader("b.txt", '0', octalSize(4)) + blockPadded("beta") + std::string(1024, '\0');
    const struct {
        const char* name;
        std::string after;
        int result;
        bool header;
    } cases[] = {
        {"zeros", std::string(9216, '\0'), 1, false},
        {"junk", std::string(700, 'j'), 0, false},
        {"another archive", second, 0, true},
        {"junk, then another archive", std::string(512, 'j') + second, 0, true},
        {"another archive beyond the look", std::string(4096, 'j') + second, 0, false},
    };
    for (int kind : {TAR_FILTER_PLAIN, TAR_FILTER_GZIP, TAR_FILTER_BZIP, TAR_FILTER_LZW}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(extension(kind)) + ", " + c.name);
            const std::string plain = tmp.file("joined-plain");
            writeFile(plain, first + c.after);
            const std::string archive = tmp.file(std::string("joined") + extension(kind));
            std::remove(archive.c_str());
            const std::string compress = kind == TAR_FILTER_GZIP ? "gzip -c" : kind == TAR_FILTER_BZIP ? "bzip2 -c"
                                         : kind == TAR_FILTER_LZW ? "compress -c" : "cat";
            ASSERT_NE(runCommand({"sh", "-c", compress + " < '" + plain + "' > '" + archive + "'"}).status, 1);
            _tar* t = tar_new(archive.c_str(), kind);
            ASSERT_TRUE(t && tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
            ASSERT_EQ(tar_header_read(t), 1);
            EXPECT_EQ(tar_header_read(t), 0);
            EXPECT_EQ(t->read_result, 0);
            bool reached = false;
            bool header = true;
            errno = 0;
            EXPECT_EQ(tar_read_to_end(t, 4096, &reached, &header), c.result);
            if (c.result == 0) {
                EXPECT_EQ(errno, EINVAL);
            }
            EXPECT_EQ(header, c.header);
            tar_free(t);
        }
    }
}
