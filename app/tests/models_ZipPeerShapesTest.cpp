// ZIP archives in the shapes peers make them (a program before the archive,
// comments, trailing bytes, data descriptors, Zip64 records, methods we do not
// decompress, encryption, odd names, links, split volumes), made by zip, 7z
// and Python at run time, opened and extracted as the window does: the tree
// lists what the peer lists, the files hold the bytes the peer extracts, and
// an edit leaves an archive the peers test sound, its other members as they
// were, byte for byte.
#include "models_EditSupport.h"
#include "models_ExtractSupport.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using namespace halcyon::test;
using namespace halcyon::test::extracting;

namespace {

// Drives ZIP archives written by other tools through opening, extraction and editing, and holds
// each result against what those tools make of the same archive. This script writes the archives
// once for the suite, and a row of kShapes names each with its expectations. The parameterized
// test copies one archive to a scratch folder, compares the tree and the extracted files with a
// reference peer's extraction, then edits the copy and compares the stored members before and
// after. Two plain tests build their own archives, for split volumes and for Zip64 behind a
// program. The script's generator has a fixed seed, so its random bytes repeat from run to run.
const char* kMakeShapes = R"PY(
import io, os, random, shutil, struct, subprocess, sys, zipfile, zlib
out = sys.argv[1]
src = os.path.join(out, 'src')
os.makedirs(src + '/sub')
rng = random.Random(5)
open(src + '/a.txt', 'w').write('alpha line\n' * 3000)
open(src + '/b.bin', 'wb').write(rng.randbytes(70000))
open(src + '/empty.txt', 'w').close()
open(src + '/sub/c.txt', 'w').write('charlie\n' * 50)
def run(*args, stdin=None, cwd=src):
    subprocess.run(args, cwd=cwd, check=True, stdin=stdin, stdout=subprocess.DEVNULL if stdin is None else None)
def shell(line):
    subprocess.run(line, shell=True, cwd=src, check=True)
def at(name):
    return os.path.join(out, name)
stub = b'#!/bin/sh\necho a self-extracting program\nexit 0\n'

run('zip', '-q', '-r', '-X', at('plain.zip'), '.')
open(at('sfx.zip'), 'wb').write(stub + open(at('plain.zip'), 'rb').read())
shutil.copy(at('sfx.zip'), at('sfx-adjusted.zip'))
run('zip', '-q', '-A', at('sfx-adjusted.zip'))
for name, comment in (('comment-quotes-signature.zip', b'a comment that quotes PK\x05\x06 in its text'),
                      ('comment-longest.zip', bytes(rng.choice(b'abcdefgh ') for _ in range(65535)))):
    shutil.copy(at('plain.zip'), at(name))
    with zipfile.ZipFile(at(name), 'a') as z:
        z.comment = comment
open(at('trailing.zip'), 'wb').write(open(at('plain.zip'), 'rb').read() + b'trailing bytes after the end record\n')
run('zip', '-q', '-r', '-X', '-fd', at('descriptors.zip'), '.')
run('zip', '-q', '-r', '-X', '-fz', at('forced-zip64.zip'), '.')
shell('zip -q ' + at('stdin.zip') + ' - < a.txt')
shell('zip -q - - < b.bin | cat > ' + at('stdin-to-pipe.zip'))
shell('zip -q -r - . | cat > ' + at('tree-to-pipe.zip'))
shell('zip -q -0 - - < b.bin | cat > ' + at('stored-to-pipe.zip'))
open(at('sfx-stdin.zip'), 'wb').write(stub + open(at('stdin.zip'), 'rb').read())
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
    def tell(self): raise OSError('unseekable')
    def seekable(self): return False
for name, method in (('python-stream.zip', zipfile.ZIP_DEFLATED), ('python-stream-stored.zip', zipfile.ZIP_STORED)):
    with open(at(name), 'wb') as raw, zipfile.ZipFile(Unseekable(raw), 'w', method) as z:
        for f in ('a.txt', 'b.bin', 'empty.txt', 'sub/c.txt'):
            z.write(os.path.join(src, f), f)
# The same data descriptors without their optional signature, as some writers leave them.
def without_descriptor_signatures(source, target):
    data = open(source, 'rb').read()
    z = zipfile.ZipFile(source)
    body, central = bytearray(), bytearray()
    offsets = {}
    for i in z.infolist():
        n, e = struct.unpack('<HH', data[i.header_offset + 26:i.header_offset + 30])
        start = i.header_offset + 30 + n + e + i.compress_size
        assert data[start:start + 4] == b'PK\x07\x08'
        offsets[i.header_offset] = len(body)
        body += data[i.header_offset:start] + data[start + 4:start + 16]
    cd = struct.unpack('<I', data[-6:-2])[0]
    at_ = cd
    while data[at_:at_ + 4] == b'PK\x01\x02':
        n, e, c = struct.unpack('<HHH', data[at_ + 28:at_ + 34])
        record = bytearray(data[at_:at_ + 46 + n + e + c])
        struct.pack_into('<I', record, 42, offsets[struct.unpack('<I', record[42:46])[0]])
        central += record
        at_ += len(record)
    end = bytearray(data[at_:])
    struct.pack_into('<II', end, 12, len(central), len(body))
    open(target, 'wb').write(body + central + end)
without_descriptor_signatures(at('python-stream.zip'), at('descriptors-unsigned.zip'))
without_descriptor_signatures(at('python-stream-stored.zip'), at('descriptors-unsigned-stored.zip'))
for method in ('BZip2', 'LZMA', 'Deflate64', 'PPMd'):
    run('7z', 'a', '-tzip', '-bd', '-mm=' + method, at('7z-' + method + '.zip'), '.')
run('7z', 'a', '-tzip', '-bd', '-mem=AES256', '-ppw', at('aes.zip'), '.')
run('7z', 'a', '-tzip', '-bd', '-mem=AES256', '-mm=Copy', '-ppw', at('aes-stored.zip'), '.')
run('zip', '-q', '-r', '-X', '-fd', '-P', 'pw', at('zipcrypto-descriptors.zip'), '.')
shell('zip -q -P pw ' + at('zipcrypto-stdin.zip') + ' - < a.txt')
run('zip', '-q', '-r', '-X', '-s', '64k', at('split.zip'), '.')
open(at('empty.zip'), 'wb').write(b'PK\x05\x06' + bytes(18))

links = at('links')
os.makedirs(links)
open(links + '/t.txt', 'w').write('target\n')
os.symlink('t.txt', links + '/inside')
os.symlink('../../outside', links + '/climbing')
os.symlink('/etc/passwd', links + '/absolute')
run('zip', '-q', '-y', '-X', at('links.zip'), 't.txt', 'inside', 'climbing', 'absolute', cwd=links)

def info(name, flags=0):
    i = zipfile.ZipInfo(name, date_time=(2021, 1, 2, 3, 4, 6))
    i.flag_bits |= flags
    return i
def unicode_path(name, checked):
    body = struct.pack('<BI', 1, zlib.crc32(checked)) + name.encode()
    return struct.pack('<HH', 0x7075, len(body)) + body
with zipfile.ZipFile(at('unicode-path.zip'), 'w') as z:
    i = info('stored-name.txt'); i.extra = unicode_path('unicode-name.txt', b'stored-name.txt'); z.writestr(i, b'one')
    i = info('stale.txt'); i.extra = unicode_path('ignored.txt', b'other bytes'); z.writestr(i, b'two')
# Folders whose Unix mode gives another type: all ones, a file's, a link's.
with zipfile.ZipFile(at('typed-folders.zip'), 'w') as z:
    for folder, mode in (('ones/', 0xFFFF), ('filemode/', 0o100644), ('linkmode/', 0o120777)):
        i = info(folder); i.create_system = 3; i.external_attr = mode << 16; z.writestr(i, b'')
        z.writestr(info(folder + 'in.txt'), folder.encode())
        z.writestr(info(folder + 'deeper/more.txt'), b'more')
# Python flags names that are not ASCII as UTF-8: the bytes go in afterwards.
def patched(name, entries, swaps):
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w') as z:
        for n, flags, data in entries:
            z.writestr(info(n, flags), data)
    data = b.getvalue()
    for old, new in swaps:
        data = data.replace(old, new)
    open(at(name), 'wb').write(data)
patched('cp437.zip', [('caf\x01.txt', 0, b'cafe'), ('\x02\x03dir/x.txt', 0, b'x')],
        [(b'caf\x01', b'caf\x82'), (b'\x02\x03dir', b'\x8e\x99dir')])
patched('bad-utf8.zip', [('bad\x01\x02.txt', 0x800, b'bad'), ('good.txt', 0, b'good')], [(b'bad\x01\x02', b'bad\xff\xfe')])
with zipfile.ZipFile(at('folder-with-data.zip'), 'w') as z:
    i = info('folder/'); i.external_attr = (0o40755 << 16) | 0x10; z.writestr(i, b'data in a folder entry')
    z.writestr(info('folder/in.txt'), b'in')
with zipfile.ZipFile(at('case.zip'), 'w') as z:
    z.writestr(info('Readme.txt'), b'upper')
    z.writestr(info('readme.txt'), b'lower')
    z.writestr(info('DIR/a.txt'), b'A')
    z.writestr(info('dir/b.txt'), b'B')
)PY";

// The values are single bits, so that Shape::testers can join several with "|", while
// Shape::reference holds exactly one. Bsdtar serves only as a reference: peersTest() has no branch
// for its bit.
enum Peer : unsigned { Unzip = 1, SevenZip = 2, Python = 4, Bsdtar = 8 };

// An aggregate filled by position in kShapes. The members after the first two have defaults, so a
// row may stop early, and one that needs a late member writes {} for those before it. A new member
// belongs at the end, or the values of the longer rows move to the wrong places.
struct Shape {
    const char* archive;
    Peer reference;                 // whose extraction ours must match
    unsigned testers = 0;           // the peers that test it sound, before and after an edit
    QStringList absent = {};        // listed, but not written by us (the peer writes them)
    QString openWarning = {};       // a part of the warning after opening
    QString warning = {};           // a part of the warning after extracting
    // Handed to the session as its password answers before extraction. The number of pairs is also
    // the number of password requests the test expects, so {"wrong", 1}, {"pw", 1} stands for
    // exactly two requests.
    QList<std::pair<QString, int>> answers = {};
    // Goes to the peers' command lines only; our side gets its passwords from the answers above.
    std::string password = {};
    // False ends the test after extraction, for the split archive and for the one whose comment
    // quotes a signature.
    bool edit = true;
    std::map<QString, QString> renamed = {};  // the peer's name of an item -> ours
    // When not empty, it replaces the peer's result both for the listing and for the extracted
    // files. The lines must be in sorted order, and each must be a file's, since the test finds
    // the path by cutting off the last three fields.
    std::vector<std::string> tree = {};       // what we write, as describe() gives it, where peers write bytes Qt cannot name
};

// The end of the reason for a method we do not decompress, joined to its start in the rows below.
// It must stay above kShapes: both are set up at run time, in the order they are defined.
const QString kNot = QStringLiteral(", which Halcyon cannot decompress)");

// In the four rows for other 7z methods only the two repetitive texts are absent: b.bin, being
// random bytes that do not shrink, and empty.txt must still come out as the peer writes them. The
// password rows differ in their first answer, which is a wrong password, an empty one, or the
// right one at once.
const Shape kShapes[] = {
    {"plain.zip", Unzip, Unzip | SevenZip | Python},
    {"sfx.zip", Unzip, Python},
    {"sfx-adjusted.zip", SevenZip, Unzip | SevenZip | Python},
    // unzip, 7z and Python take the quoted signature for the end record.
    {"comment-quotes-signature.zip", Bsdtar, 0, {}, {}, {}, {}, {}, false},
    {"comment-longest.zip", Unzip, Unzip | SevenZip | Python},
    {"trailing.zip", Unzip, Unzip | Python},
    {"descriptors.zip", Unzip, Unzip | SevenZip | Python},
    {"forced-zip64.zip", Unzip, Unzip | SevenZip | Python},
    {"stdin.zip", Unzip, Unzip | SevenZip | Python},
    {"stdin-to-pipe.zip", Unzip, Unzip | SevenZip | Python},
    {"tree-to-pipe.zip", Unzip, Unzip | SevenZip | Python},
    {"stored-to-pipe.zip", Unzip, Unzip | SevenZip | Python},
    {"sfx-stdin.zip", Unzip, Python},
    {"python-stream.zip", Unzip, Unzip | SevenZip | Python},
    {"python-stream-stored.zip", Unzip, Unzip | SevenZip | Python},
    {"descriptors-unsigned.zip", Unzip, Unzip | SevenZip | Python},
    {"descriptors-unsigned-stored.zip", Unzip, Unzip | SevenZip | Python},
    {"7z-BZip2.zip", SevenZip, SevenZip, {"a.txt", "sub/c.txt"}, "(bzip2)", "(it is compressed with bzip2" + kNot},
    {"7z-LZMA.zip", SevenZip, SevenZip, {"a.txt", "sub/c.txt"}, "(LZMA)", "(it is compressed with LZMA" + kNot},
    {"7z-Deflate64.zip", SevenZip, SevenZip, {"a.txt", "sub/c.txt"}, "(Deflate64)", "(it is compressed with Deflate64" + kNot},
    {"7z-PPMd.zip", SevenZip, SevenZip, {"a.txt", "sub/c.txt"}, "(PPMd)", "(it is compressed with PPMd" + kNot},
    {"aes.zip", SevenZip, SevenZip, {}, {}, {}, {{"wrong", 1}, {"pw", 1}}, "pw"},
    {"aes-stored.zip", SevenZip, SevenZip, {}, {}, {}, {{"", 1}, {"pw", 1}}, "pw"},
    {"zipcrypto-descriptors.zip", Unzip, Unzip | SevenZip, {}, {}, {}, {{"wrong", 1}, {"pw", 1}}, "pw"},
    {"zipcrypto-stdin.zip", Unzip, Unzip | SevenZip, {}, {}, {}, {{"pw", 1}}, "pw"},
    {"split.zip", SevenZip, SevenZip, {}, {}, {}, {}, {}, false},
    {"empty.zip", Unzip, SevenZip | Python},
    {"links.zip", Unzip, Unzip | SevenZip | Python, {"climbing", "absolute"}, {}, "climbing"},
    // A Unicode path field names the item where it describes the stored name,
    // as unzip, 7z and bsdtar read it (Python keeps the stored name); one that
    // describes other bytes is passed over.
    {"unicode-path.zip", Unzip, Unzip | SevenZip | Python},
    // A folder entry whose mode gives another type is a folder, as every peer makes it.
    {"typed-folders.zip", Unzip, Unzip | SevenZip | Python},
    {"cp437.zip", Python, Unzip | SevenZip | Python},
    // Bytes that are not UTF-8 read in code page 437 even under the UTF-8 flag.
    {"bad-utf8.zip", Bsdtar, Unzip | SevenZip, {}, {}, {}, {}, {}, true, {},
     {"bad\u00A0\u25A0.txt file 3 bae60998ffe4923b131e3d6e4c19993e", "good.txt file 4 755f85c2723bb39381c7379a604160d8"}},
    {"folder-with-data.zip", Unzip, Unzip | SevenZip | Python},
    {"case.zip", Unzip, Unzip | SevenZip | Python},
};

// With HALCYON_FUZZ_SEEDS set to a folder, the odd shapes are kept there as
// zip/NAME, seeds of the ZIP fuzz target.
void keepOddShapeAsSeed(const Shape& s, const std::string& archive)
{
    // The list holds std::string, so std::find compares the text of s.archive with it and not the
    // addresses of two literals.
    static const std::vector<std::string> odd{"sfx.zip", "sfx-stdin.zip", "comment-quotes-signature.zip", "trailing.zip",
                                              "stdin.zip", "python-stream-stored.zip", "descriptors-unsigned-stored.zip", "empty.zip", "links.zip",
                                              "unicode-path.zip", "typed-folders.zip", "cp437.zip", "bad-utf8.zip",
                                              "folder-with-data.zip"};
    const char* seeds = std::getenv("HALCYON_FUZZ_SEEDS");
    // A variable that is set but empty counts as not set; otherwise the seeds would go to "/zip"
    // at the root of the file system.
    if (!seeds || !*seeds || std::find(odd.begin(), odd.end(), s.archive) == odd.end())
        return;
    const std::string folder = std::string(seeds) + "/zip";
    // mkpath() makes missing parents too and succeeds when the folder is already there, so each
    // shape can call it without knowing which came first.
    QDir().mkpath(QString::fromStdString(folder));
    writeFile(folder + "/shape-" + s.archive, readFile(archive));
}

// GoogleTest finds this through the namespace of Shape, so it must stay in that namespace. Without
// it a failing test would show its parameter as a dump of the struct's bytes.
void PrintTo(const Shape& s, std::ostream* out)
{
    *out << s.archive;
}

QString md5Of(const QString& path)
{
    QFile file(path);
    // A failure to open gives a word and not an empty string or a stop. No hexadecimal digest can
    // equal it, so a file that only one side can read shows up as a differing line in the
    // comparison.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable");
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex());
}

// One line per item below the folder: path, type, a file's size and digest
// or a link's target; `absent` items (and what lies below them) left out.
std::vector<std::string> describe(const QString& folder, const QStringList& absent = {},
                                  const std::map<QString, QString>& renamed = {})
{
    std::vector<std::string> lines;
    for (const QString& path : treeOf(folder)) {
        if (absent.contains(path))
            continue;
        const QString full = folder + '/' + path;
        // lstat looks at the link itself. With stat, a link to a file would be described as that
        // file, and one whose target does not exist could not be described at all.
        const struct stat st = lstatOf(full);
        const auto other = renamed.find(path);
        // Only the printed name changes here. The path on disk, already in `full`, still serves
        // for the type, size and digest, and `absent` too is matched against the name on disk.
        QString line = other == renamed.end() ? path : other->second;
        if (S_ISLNK(st.st_mode))
            line += " link " + linkTarget(full);
        else if (S_ISDIR(st.st_mode))
            line += " dir";
        else
            line += QString(" file %1 %2").arg(st.st_size).arg(md5Of(full));
        lines.push_back(line.toStdString());
    }
    // A renamed item may belong at another place than its old name had, so the finished lines are
    // sorted. Both sides of a comparison then have the same order, whatever order the folders were
    // walked in.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The peer's extraction of the archive into a folder.
bool peerExtracts(Peer peer, const std::string& archive, const std::string& folder, const std::string& password)
{
    std::vector<std::string> command;
    switch (peer) {
    case Unzip:
        command = {"unzip", "-qq", "-o", archive, "-d", folder};
        // The option and its value go in right behind the program's name, as in "unzip -P pw -qq
        // -o ...".
        if (!password.empty())
            command.insert(command.begin() + 1, {"-P", password});
        break;
    case SevenZip:
        command = {"7z", "x", "-bd", "-y", "-p" + password, "-o" + folder, archive};
        break;
    // Neither this command nor bsdtar's passes the password on, so these two can be the reference
    // only for archives that are not encrypted.
    case Python:
        command = {"python3", "-c", "import sys,zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])", archive, folder};
        break;
    case Bsdtar:
        command = {"bsdtar", "-xf", archive, "-C", folder};
        break;
    }
    // bsdtar changes into the folder given with -C before it extracts, so the folder must exist by
    // then.
    QDir().mkpath(qpath(folder));
    const CommandResult result = runCommand(command);
    // unzip says 1 for warnings (bytes before the archive) and 11 for an empty one.
    return result.status == 0 || (peer == Unzip && (result.status == 1 || result.status == 11));
}

// Whether each of the peers tests the archive sound; the failures, named.
std::string peersTest(unsigned testers, const std::string& archive, const std::string& password)
{
    // Collects the failures of every peer asked, so one run shows them all. Each begins with the
    // peer's name, so even a peer that fails without printing a word leaves the string non-empty.
    // With no testers nothing is run and the result is empty.
    std::string failures;
    if (testers & Unzip) {
        const CommandResult r = runCommand({"unzip", "-tq", "-P", password, archive});
        // Status 1 means warnings, as for bytes before the archive, and passes only if the output
        // also reports no errors. Status 11, which an empty archive gives, passes as it is.
        if ((r.status != 0 && r.status != 1 && r.status != 11) || (r.status == 1 && r.output.find("No errors") == std::string::npos))
            failures += "unzip: " + r.output;
    }
    if (testers & SevenZip) {
        const CommandResult r = runCommand({"7z", "t", "-bd", "-p" + password, archive});
        if (r.status != 0)
            failures += "7z: " + r.output;
    }
    if (testers & Python) {
        // testzip() reads every member against its CRC and returns the first bad name or None. The
        // assertion turns a name into a failing exit status, and an exception on the way does the
        // same.
        const CommandResult r = runCommand({"python3", "-c",
                                            "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nz.setpassword(sys.argv[2].encode())\n"
                                            "bad=z.testzip()\nassert bad is None, bad",
                                            archive, password});
        if (r.status != 0)
            failures += "python: " + r.output;
    }
    return failures;
}

// Each member's name, as unzip reads it (a Unicode path field that describes
// the stored name wins), with the digest of its stored bytes (header offsets
// as Python reads them, data descriptors aside), CRC, method and flags.
std::map<std::string, std::string> storedMembers(const std::string& archive)
{
    // The data's start is worked out from the lengths in the local header, as its extra field may
    // differ in length from the directory's: 30 fixed bytes, then name and extra. In a Unicode
    // path field a version byte and a CRC of the stored name come before the UTF-8 name. For
    // "unicode-name.txt", 16 bytes long, the field's length is 21 and the name is e[9:25]. A field
    // whose CRC does not match is stepped over.
    static const char* script = R"PY(
import hashlib, struct, sys, zipfile, zlib
def shown(i):
    e = i.extra if not i.flag_bits & 0x800 else b''
    while len(e) >= 4:
        t, l = struct.unpack('<HH', e[:4])
        if t == 0x7075 and l > 5 and e[4] == 1 and struct.unpack('<I', e[5:9])[0] == zlib.crc32(i.orig_filename.encode('cp437')):
            return e[9:4 + l]
        e = e[4 + l:]
    return i.orig_filename.encode('utf-8', 'surrogateescape')
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    z.fp.seek(i.header_offset)
    h = z.fp.read(30)
    n, e = struct.unpack('<HH', h[26:30])
    z.fp.seek(i.header_offset + 30 + n + e)
    raw = z.fp.read(i.compress_size)
    sys.stdout.buffer.write(shown(i) + b'\t')
    print('%s %08x %d %d %d' % (hashlib.sha1(raw).hexdigest(), i.CRC, i.compress_type, i.flag_bits & 1, i.file_size))
)PY";
    const CommandResult r = runCommand({"python3", "-c", script, archive});
    std::map<std::string, std::string> members;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        // Only a line with a tab is a member; other output adds nothing to the map. The exit
        // status is not looked at, which lets the caller ask about an archive Python cannot open
        // and get no members for it.
        if (tab != std::string::npos)
            members[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return members;
}

// The folder of archives is shared by all parameters, because making them runs many programs.
// Tests must treat it as read-only and work on copies, or the outcome of one would depend on which
// ran before it.
class ZipPeerShapesTest : public ::testing::TestWithParam<Shape> {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TempFolder;
        // The checks run from left to right and stop at the first failure, so the script starts
        // only when the four programs are there. python3 is not looked for separately: without it
        // the script itself fails.
        s_ready = haveCommand("zip") && haveCommand("7z") && haveCommand("unzip") && haveCommand("bsdtar")
                  && makeArchives(*s_folder, kMakeShapes);
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        // A skip in SetUp() also keeps the test's body from running, so the body may rely on the
        // archives being there.
        if (!s_ready)
            GTEST_SKIP() << "zip, 7z, unzip, bsdtar or python3 is missing or failed";
    }
    static inline TempFolder* s_folder = nullptr;
    static inline bool s_ready = false;
};

TEST_P(ZipPeerShapesTest, ListsExtractsAndEditsAsPeersRead)
{
    const Shape& s = GetParam();
    TempFolder scratch;
    const std::string archive = scratch.file(s.archive);
    // The edit below rewrites the archive, so the test works on a copy in its own folder.
    ASSERT_TRUE(QFile::copy(qpath(s_folder->file(s.archive)), qpath(archive)));
    // The other volume must lie beside the last one under its own name. There is just one: b.bin's
    // 70,000 random bytes overflow a first volume of 65,536, and what is left fits in "split.zip".
    if (std::string(s.archive) == "split.zip") {
        ASSERT_TRUE(QFile::copy(qpath(s_folder->file("split.z01")), qpath(scratch.file("split.z01"))));
    }
    keepOddShapeAsSeed(s, archive);
    // Asked before the edit as well, so that a failure of the same question afterwards can be laid
    // to the edit.
    EXPECT_EQ(peersTest(s.testers, archive, s.password), "");
    // Taken before the edit; it decides below whether Python is expected to list the added file.
    const bool pythonReads =
        runCommand({"python3", "-c", "import sys,zipfile\nzipfile.ZipFile(sys.argv[1])", archive}).status == 0;
    const std::string theirs = scratch.file("theirs");
    ASSERT_TRUE(peerExtracts(s.reference, archive, theirs, s.password));

    {
        // The block ends the session before the same archive is opened again for editing.
        Session session(qpath(archive));
        ASSERT_TRUE(session.opened);
        session.expectOpenWarning(s.openWarning);
        // The tree holds every item the peer writes.
        QStringList listed;
        // Full names start with "/", while treeOf() gives paths relative to the folder:
        // "/sub/c.txt" is compared as "sub/c.txt".
        for (const QString& name : fullNames(session.tree()))
            listed << name.mid(1);
        QStringList expected;
        for (const QString& path : treeOf(qpath(theirs)))
            expected << (s.renamed.count(path) ? s.renamed.at(path) : path);
        if (!s.tree.empty()) {
            expected.clear();
            for (const std::string& line : s.tree)
                expected << QString::fromStdString(line).section(u' ', 0, -4);
        }
        // Only this list is sorted, so the comparison also requires fullNames() to give its names
        // in this order.
        expected.sort();
        EXPECT_EQ(listed, expected);

        const QString ours = qpath(scratch.file("ours"));
        QDir().mkpath(ours);
        session.passwordAnswers = s.answers;
        session.extract(session.everything(), ours);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
        // Shows that a wrong answer leads to another request, and that a right one serves for the
        // remaining members: aes.zip holds several encrypted files, yet only two requests are
        // allowed.
        EXPECT_EQ(session.passwordRequests.size(), s.answers.size());
        if (s.warning.isEmpty()) {
            EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join('\n').toStdString();
        } else {
            ASSERT_EQ(session.warnings.size(), 1);
            EXPECT_TRUE(session.warnings[0].contains(s.warning)) << session.warnings[0].toStdString();
        }
        // `absent` is taken from the peer's side only. An item that we were to leave out but wrote
        // after all, such as the link "climbing", is then an extra line on our side and fails the
        // test.
        EXPECT_EQ(describe(ours), s.tree.empty() ? describe(qpath(theirs), s.absent, s.renamed) : s.tree);
    }
    if (!s.edit)
        return;

    // Rename one member, delete another, add a file: the rest stays as it was.
    const auto before = storedMembers(archive);
    std::unique_ptr<QuietDocument> document = openZip(qpath(archive));
    ASSERT_TRUE(document);
    ModelWatcher watcher(*document);
    HCTreeModel* tree = document->treeModel();
    std::vector<std::string> kept;
    QList<VFNodePtr> files;
    for (const QString& name : fullNames(tree)) {
        // Only leaves are picked, as the check below expects a rename to change a single stored
        // name; renaming a folder would change the name of every member under it.
        if (recordAt(tree, name)->isLeaf() && recordAt(tree, name)->index() >= 0)
            files << VFNodePtr(tree->nodeForFullName(name));
    }
    std::string renamedFrom, deleted;
    if (!files.isEmpty()) {
        // The old name is noted first, since the check below looks the member up by the name it
        // had before the rename.
        renamedFrom = HCRecord(files.first().get())->fullName().mid(1).toStdString();
        runOnWorker([&] { tree->renameNode(files.first(), "renamed by us"); });
    }
    // With a single member, as in stdin.zip, first and last are the same node, which has just been
    // renamed, so nothing is deleted. empty.zip has none and gets only the added file.
    if (files.size() > 1) {
        deleted = HCRecord(files.last().get())->fullName().mid(1).toStdString();
        remove(*document, {HCRecord(files.last().get())->fullName()});
    }
    writeFile(scratch.file("added.txt"), "added by us\n");
    add(*document, {qpath(scratch.file("added.txt"))});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
    // Closes the document before the peers and storedMembers() read the archive from disk.
    document.reset();

    EXPECT_EQ(peersTest(s.testers, archive, s.password), "");
    // Python reads every directory here but those of bad UTF-8 names and quoted signatures.
    auto after = storedMembers(archive);
    EXPECT_EQ(after.count("added.txt"), pythonReads ? 1u : 0u);
    // Looking up a missing name with after[...] adds an empty string, which never equals a
    // member's stored line, so a member that was lost fails the comparison and needs no check of
    // its own.
    for (const auto& [name, stored] : before) {
        if (name == deleted) {
            EXPECT_EQ(after.count(name), 0u) << name;
        } else if (name == renamedFrom) {
            EXPECT_EQ(after.count(name), 0u) << name;
            // The new name replaces only the last part of the path: "sub/c.txt" becomes
            // "sub/renamed by us", and "a.txt" becomes "renamed by us".
            const std::size_t slash = name.rfind('/');
            const std::string renamed = (slash == std::string::npos ? "" : name.substr(0, slash + 1)) + "renamed by us";
            // An equal line means the same stored bytes, CRC, method, encryption bit and size, so
            // a rename may change the headers but must not compress or encrypt the data anew.
            EXPECT_EQ(after[renamed], stored) << name;
        } else {
            EXPECT_EQ(after[name], stored) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ZipPeerShapesTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter's name, so "7z-BZip2.zip" becomes "7z_BZip2_zip". Names
                             // must also be unique: two archives that differ only in punctuation
                             // would clash.
                             std::string name = info.param.archive;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

}  // namespace
namespace {

// A split archive's directory is in its last volume, "NAME.zip": opened from
// another volume, it fails saying which file to open (7z finds that one by
// itself; unzip says it finds no directory), or that it is missing.
TEST(ZipSplitVolumes, AnEarlierVolumeNamesTheLastOne)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is missing";
    TempFolder t;
    // 150,000 bytes that hardly shrink fill two volumes of 65,536 and leave about 19,000 bytes for
    // "split.zip". The check for "split.z02" below makes sure that a middle volume exists to be
    // tried.
    writeFile(t.file("noise.bin"), sampleBytes(150000, 3, false));
    ASSERT_EQ(runCommand({"zip", "-q", "-s", "64k", "split.zip", "noise.bin"}, t.path()).status, 0);
    ASSERT_TRUE(QFileInfo::exists(qpath(t.file("split.z02"))));
    // The same bytes under a name that has no "lone.zip" beside it, so only the missing last
    // volume sets this case apart from "split.z01".
    ASSERT_EQ(runCommand({"cp", "split.z01", "lone.z01"}, t.path()).status, 0);
    const struct {
        const char* volume;
        QString reason;
    } cases[] = {
        {"split.z01", "it is a volume of a split archive: open its last volume, \"split.zip\""},
        {"split.z02", "it is a volume of a split archive: open its last volume, \"split.zip\""},
        {"lone.z01", "it is a volume of a split archive whose last volume, \"lone.zip\", is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        const std::string bytes = readFile(t.file(c.volume));
        QuietDocument document;
        EXPECT_FALSE(document.open(qpath(t.file(c.volume)), HCZipArchiveType));
        EXPECT_EQ(document.diskModel()->openFailureReason(), c.reason);
        // The failed opening must not have written to the volume, which would spoil the whole set.
        EXPECT_EQ(readFile(t.file(c.volume)), bytes);
    }
    // The same volumes open through the last one, so the refusals above come from the choice of
    // volume and not from a damaged set.
    QuietDocument whole;
    ASSERT_TRUE(whole.open(qpath(t.file("split.zip"))));
    EXPECT_EQ(fullNames(whole.treeModel()), QStringList{"/noise.bin"});
}

}  // namespace
namespace {

// A Zip64 archive (65,537 entries) behind a self-extracting program opens
// whole, without a warning; a change is refused, saying why, and leaves it.
TEST(ZipSelfExtracting, AZip64ArchiveBehindAProgramOpensAndIsLeftAsItWas)
{
    TempFolder t;
    const CommandResult made =
        runCommand({"python3", "-c",
                    "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                    "[z.writestr('e/%05d' % i, b'') for i in range(65536)]\nz.writestr('last.txt', b'the last')\nz.close()",
                    t.file("many.zip")});
    // With 65,536 entries and "last.txt" the count is 65,537. The plain end record counts in 16
    // bits, up to 65,535, so zipfile has to write the Zip64 records this test is about.
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string archive = t.file("sfx.zip");
    // The program is put in front without adjusting the archive, so the offsets recorded in it are
    // all 48 bytes, the program's length, short of the real places.
    writeFile(archive, "#!/bin/sh\necho a self-extracting program\nexit 0\n" + readFile(t.file("many.zip")));
    const std::string bytes = readFile(archive);
    std::unique_ptr<QuietDocument> document = openZip(qpath(archive));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->diskModel()->numberOfEntries(), 65537);
    EXPECT_EQ(openWarning(*document), "");
    ModelWatcher watcher(*document);
    remove(*document, {"/last.txt"});
    ASSERT_EQ(watcher.errors.size(), 1);
    EXPECT_EQ(watcher.errors[0], "Cannot save the changed archive \"sfx.zip\"; it is left as it was.\nA Zip64 archive "
                                 "with other data before it (such as a self-extracting program) cannot be changed.");
    // The refused removal must leave the entry in the tree too, so that the window goes on showing
    // what the file holds.
    EXPECT_NE(recordAt(document->treeModel(), "/last.txt"), nullptr);
    document.reset();
    EXPECT_EQ(readFile(archive), bytes);
    // Just the two archives made here may be in the folder: a refused save must not leave a
    // temporary file behind.
    EXPECT_EQ(besides(qpath(archive)), QStringList({"many.zip", "sfx.zip"}));
}

}  // namespace
