// Headers of old and unusual writers, opened and extracted as the window does: checksums summed
// over signed bytes, extended headers stacked before one entry, a global header that gives a name.
// Every entry is listed once and extracted whole without a word, and only what was lost is named.
#include "models_ExtractSupport.h"
#include "models_TarSupport.h"

#include <QDir>

using namespace halcyon::test;
using namespace halcyon::test::extracting;
using namespace halcyon::test::tar;

namespace {

// header() fills the checksum field with spaces before summing, as the format demands, and signed
// takes 256 off each byte over 127: the two bytes of é make such a sum 512 lower than the unsigned
// one. extended() must count the length's own digits: " path=lost" with its newline is 11 bytes,
// so n starts at 12 and settles at 13, two digits and 11 bytes.
const char* kMakeArchives = R"PY(
import sys
out = sys.argv[1]
def header(name, typ=b'0', size=0, signed=False, magic=b'ustar\x0000'):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108] = b'0000644\0'; h[108:116] = b'0001750\0'; h[116:124] = b'0001750\0'
    h[124:136] = b'%011o\0' % size
    h[136:148] = b'14000000000\0'
    h[156:157] = typ
    h[257:265] = magic
    h[148:156] = b' ' * 8
    total = sum(b - 256 if signed and b > 127 else b for b in h)
    h[148:156] = b'%06o\0 ' % total
    return bytes(h)
def pad(data):
    return data + b'\0' * (-len(data) % 512)
def entry(name, data, **kw):
    return header(name, size=len(data), **kw) + pad(data)
def extended(typ, key, value):
    body = b' %s=%s\n' % (key, value)
    n = len(body) + 1
    while len(str(n)) + len(body) != n:
        n += 1
    record = str(n).encode() + body
    return header(b'PaxHeader', typ, len(record)) + pad(record)
end = b'\0' * 1024
def write(name, data):
    open(out + '/' + name, 'wb').write(data)

# Old writers summed the header bytes as signed ones: two such headers in a row, one without magic.
write('signed.tar', entry('caf\u00e9.txt'.encode(), b'cafe\n', signed=True) + entry(b'plain.txt', b'plain\n')
      + entry('na\u00efve.txt'.encode(), b'naive\n', signed=True, magic=b'\0' * 8)
      + entry('\u00fcber.txt'.encode(), b'uber\n', signed=True) + end)
# An extended header left without its entry by the next one; a global header naming every entry.
write('stacked.tar', extended(b'x', b'path', b'lost') + extended(b'x', b'mtime', b'1500000000')
      + entry(b'own.txt', b'own\n') + entry(b'lost', b'lost\n') + end)
write('global.tar', extended(b'g', b'path', b'G') + entry(b'one', b'1\n') + entry(b'two', b'2\n')
      + entry(b'three', b'3\n') + end)
)PY";

}  // namespace

TEST(TarHeaderShapesTest, EveryEntryIsListedOnceAndOnlyWhatWasLostIsNamed)
{
    TempFolder folder;
    ASSERT_TRUE(makeArchives(folder, kMakeArchives));
    // The names under shown stand in the order of the tree, not of the archive: signed.tar stores
    // plain.txt before naïve.txt. For global.tar they are the names in the entries' own headers,
    // so the global path "G" must not replace them.
    const struct {
        const char* name;
        QStringList shown;
        QString damaged;  // in the warning after opening; empty for none
        const char* peer;  // extracts it as we do
    } cases[] = {
        {"signed.tar", {"/café.txt", "/naïve.txt", "/plain.txt", "/über.txt"}, {}, "tar"},
        {"stacked.tar", {"/lost", "/own.txt"}, "\"lost\"", "tar"},
        {"global.tar", {"/one", "/three", "/two"}, {}, "bsdtar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString archive = qpath(folder.file(c.name));
        Session session(archive, HCTarArchiveType);
        ASSERT_TRUE(session.opened);
        EXPECT_EQ(fullNames(session.tree()), c.shown);
        // Read before extracting, so that what opening warns of stays apart from the errors and
        // warnings the session gathers while it extracts.
        const QString warning = openWarning(*session.document);
        EXPECT_TRUE(c.damaged.isEmpty() ? warning.isEmpty() : warning.contains(c.damaged)) << warning.toStdString();
        const QString ours = qpath(folder.file(std::string("ours-") + c.name));
        const QString theirs = qpath(folder.file(std::string("theirs-") + c.name));
        QDir().mkpath(ours);
        // The peer's -C changes into a folder that must already exist.
        QDir().mkpath(theirs);
        session.extract(session.everything(), ours);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();
        EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join(u'\n').toStdString();
        runCommand({c.peer, "-xf", archive.toStdString(), "-C", theirs.toStdString()});
        EXPECT_EQ(treeOf(ours), treeOf(theirs));
        // The lists were compared with EXPECT, so this loop runs even when they differ and shows
        // which file is at fault.
        for (const QString& name : treeOf(theirs)) {
            EXPECT_EQ(bytesOf(ours + u'/' + name), bytesOf(theirs + u'/' + name)) << name.toStdString();
            // In stacked.tar the second extended header gives own.txt the time 1500000000, while
            // its plain header says octal 14000000000, which is 1610612736. Comparing times shows
            // whether the extended header that does precede the entry is still applied.
            EXPECT_EQ(lstatOf(ours + u'/' + name).st_mtime, lstatOf(theirs + u'/' + name).st_mtime)
                << name.toStdString();
        }
    }
}
