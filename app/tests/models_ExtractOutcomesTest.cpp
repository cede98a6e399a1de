// Every family through the one extraction run: for an archive with a damaged
// entry between good ones, a link that leads out, a path too deep to open,
// an encrypted entry, a file where a folder is wanted and a cut-off copy, the good entries come out and one
// warning names every other entry once, under its reason.
#include "models_DmgSupport.h"
#include "models_ExtractSupport.h"
#include "models_SitSupport.h"

#include "HCExtractionRun.h"
#include "RarTestUtil.h"

#include <QDir>
#include <QFile>

#include <functional>

using namespace halcyon::test;
using namespace halcyon::test::extracting;

namespace {

// These are fragments of the warning text, not whole sentences. paragraphOf finds them by a
// case-sensitive search, so a change to the product's wording must be repeated here or the
// matching cases fail.
const char* const kDamaged = "The archive is damaged or incomplete";
const char* const kOutside = "would have been written outside the destination folder";
const char* const kTooDeep = "deeper than 1,024 folders or with paths longer than 4,096 bytes";
const char* const kLocked = "are encrypted and were not extracted";
const char* const kFailed = "These items could not be extracted";
// A file of the archive stands where a later entry needs a folder.
const char* const kNotAFolder = "under.txt (Not a directory)";

// A path of `levels` folders and a file, as deep as no destination takes.
QString deepName(int levels)
{
    // Each level adds two characters and the file name eight: 1,100 levels give 2,208 characters,
    // too many folders but not too long a path, while 2,100 levels give 4,208 and break both
    // limits in kTooDeep. The Python scripts build the 1,100-level name themselves, so the two
    // spellings have to stay equal.
    QString name;
    for (int i = 0; i < levels; ++i)
        name += QStringLiteral("d/");
    return name + QStringLiteral("deep.txt");
}

// One row of the table in cases(), filled by position: a new field belongs at the end with a
// default value, or the existing rows shift.
struct Case {
    const char* name;
    QString type;
    // Writes the archive into the folder and answers its path; empty to skip.
    std::function<QString(const TempFolder&)> make;
    QStringList extracted;                      // relative to the destination, with their contents
    // Holds only what the extraction's own warning must name. A name refused on opening goes into
    // refusedAtOpen instead, because it is looked for in the open warning.
    QList<std::pair<QString, const char*>> named;  // in-archive name, the words of its reason
    QList<std::pair<QString, int>> passwordAnswers = {};
    // Checked both ways: a case that leaves this false fails if opening the archive does warn.
    bool openWarning = false;
    // A name too deep or too long to extract: never listed, named when the archive opens.
    QString refusedAtOpen = {};
};

// The entries are stored, not compressed, so BROKEN-DATA can be found in the finished file.
// Changing its first byte from B to X leaves the recorded CRC-32 as it was, and the entry no
// longer matches it. The mode 0o120777 marks out-link as a symbolic link, whose data is its
// target.
QString zipWithEveryOutcome(const TempFolder& folder)
{
    const char* script = R"PY(
import sys, zipfile
out = sys.argv[1] + '/all.zip'
with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED) as z:
    z.writestr('good1.txt', 'good one')
    z.writestr('bad.txt', 'BROKEN-DATA')
    z.writestr('good2.txt', 'good two')
    link = zipfile.ZipInfo('out-link')
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, '../../../outside-target')
    z.writestr('d/' * 1100 + 'deep.txt', 'too deep')
    z.writestr('plain', 'a file')
    z.writestr('plain/under.txt', 'below a file')
data = bytearray(open(out, 'rb').read())
at = data.index(b'BROKEN-DATA')
data[at] = ord('X')
open(out, 'wb').write(bytes(data))
)PY";
    if (!makeArchives(folder, script) || !haveCommand("zip"))
        return {};
    writeFile(folder.file("locked.txt"), "secret");
    // Python's zipfile cannot write encrypted entries, so the zip command appends this one. It
    // runs inside the folder so that the entry is called locked.txt, without a path in front.
    if (runCommand({"zip", "-q", "-P", "pw", "all.zip", "locked.txt"}, folder.path()).status != 0)
        return {};
    return qpath(folder.file("all.zip"));
}

// There is no damaged entry here, because a tar header's checksum covers the header alone and a
// changed data byte would go unnoticed. The GNU format can carry the 2,208-character name, which
// does not fit the header's own name field.
QString tarWithEveryOutcome(const TempFolder& folder)
{
    const char* script = R"PY(
import io, sys, tarfile
with tarfile.open(sys.argv[1] + '/all.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    def add(name, data):
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    add('good1.txt', b'good one')
    link = tarfile.TarInfo('out-link')
    link.type = tarfile.SYMTYPE
    link.linkname = '../../../outside-target'
    t.addfile(link)
    add('d/' * 1100 + 'deep.txt', b'too deep')
    add('good2.txt', b'good two')
    add('plain', b'a file')
    add('plain/under.txt', b'below a file')
)PY";
    return makeArchives(folder, script) ? qpath(folder.file("all.tar")) : QString();
}

// Four incompressible entries, the stream cut inside the third; gzipped or plain.
QString cutTar(const TempFolder& folder, bool gzipped)
{
    // Each entry takes a 512-byte header and 40,000 bytes padded to 79 blocks, 40,448 bytes. The
    // third entry's data starts at 82,432 and the cut falls at 102,432, which keeps half of it.
    // The gzip copy is cut at the same fraction of its length. That lands in the third entry too
    // only because random data hardly shrinks, so compressible contents would move the cut.
    const char* script = R"PY(
import gzip, io, os, sys, tarfile
raw = io.BytesIO()
with tarfile.open(fileobj=raw, mode='w', format=tarfile.GNU_FORMAT) as t:
    for i in range(1, 5):
        data = os.urandom(40000)
        info = tarfile.TarInfo('f%d.bin' % i)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
# Inside the third entry's data, after two entries and three headers.
cut = 3 * 512 + 2 * 40448 + 20000
packed = gzip.compress(raw.getvalue())
open(sys.argv[1] + '/cut.tar.gz', 'wb').write(packed[:int(len(packed) * cut / len(raw.getvalue()))])
open(sys.argv[1] + '/cut.tar', 'wb').write(raw.getvalue()[:cut])
)PY";
    return makeArchives(folder, script) ? qpath(folder.file(gzipped ? "cut.tar.gz" : "cut.tar")) : QString();
}

QString sitWithDamage(const TempFolder& folder, bool cut)
{
    sit::SitBuilder builder;
    // Only the first element spells out std::pair; it fixes the type of the list, and the others
    // can then be plain braces.
    for (const auto& [name, data] : {std::pair{"good1.txt", "good one"}, {"bad.txt", "BROKEN-DATA"}, {"good2.txt", "good two"}}) {
        sit::SitFile file;
        file.name = name;
        file.data = data;
        builder.file(file);
    }
    std::string bytes = builder.bytes();
    if (cut) {
        // Inside the data of the last entry.
        bytes.resize(bytes.size() - 4);
    } else {
        // The byte is changed after the builder has finished, so what it recorded for this entry
        // still belongs to the old data. In the cut variant this step is skipped, which is why
        // bad.txt counts as extracted there.
        bytes[bytes.find("BROKEN-DATA")] = 'X';
    }
    writeFile(folder.file("all.sit"), bytes);
    return qpath(folder.file("all.sit"));
}

QString rarWithEveryOutcome(const TempFolder& folder)
{
    using Kind = rartest::Rar5Item::Kind;
    std::vector<rartest::Rar5Item> items;
    auto item = [](std::string name, std::string data, Kind kind = Kind::File) {
        rartest::Rar5Item made;
        made.name = std::move(name);
        made.data = std::move(data);
        made.kind = kind;
        return made;
    };
    items.push_back(item("good1.txt", "good one"));
    items.push_back(item("bad.txt", "bad data"));
    // Applies to the item pushed last, so it has to stay directly after bad.txt.
    items.back().wrongCrc = true;
    items.push_back(item("good2.txt", "good two"));
    items.push_back(item("out-link", "../../../outside-target", Kind::Symlink));
    // Beyond what the system opens: the engine checks the length itself.
    items.push_back(item(deepName(2100).toStdString(), "too deep"));
    std::string bytes = rartest::BuildRar5(items);
    writeFile(folder.file("all.rar"), bytes);
    return qpath(folder.file("all.rar"));
}

// Names made on other systems: a leading "/" and "\\" separators; a
// junction, whose target is a Windows path.
QString rarWithForeignNames(const TempFolder& folder)
{
    // The expected results are rooted.txt without its leading slash and a/b/inside.txt with the
    // backslashes turned into folders. The junction is expected in the warning as an item that
    // could not be extracted.
    std::vector<rartest::Rar5Item> items(4);
    items[0].name = "/rooted.txt";
    items[0].data = "rooted";
    items[1].name = "a\\b\\inside.txt";
    items[1].data = "inside";
    items[1].windowsHost = true;
    items[2].name = "plain.txt";
    items[2].data = "plain";
    items[3].name = "jn";
    items[3].data = "\\??\\C:\\Windows";
    items[3].kind = rartest::Rar5Item::Kind::Junction;
    items[3].windowsHost = true;
    writeFile(folder.file("names.rar"), rartest::BuildRar5(items));
    return qpath(folder.file("names.rar"));
}

QString imageWithLinks(const TempFolder& folder)
{
    if (!haveCommand("xorriso"))
        return {};
    const QString source = qpath(folder.file("volume"));
    QDir().mkpath(source + "/inner");
    writeFile(folder.file("volume/good1.txt"), "good one");
    writeFile(folder.file("volume/inner/good2.txt"), "good two");
    // One link stays beside its target and must come out as a link. The other sits one folder
    // down, so from out/inner/inner its three steps up end in the test's own folder, outside the
    // destination.
    if (::symlink("good1.txt", QFile::encodeName(source + "/in-link").constData()) != 0
        || ::symlink("../../../outside-target", QFile::encodeName(source + "/inner/out-link").constData()) != 0)
        return {};
    const QString image = qpath(folder.file("all.iso"));
    const ToolResult made = hdiutil({"makehybrid", "-o", image, source, "-hfs"});
    return made.status == 0 ? image : QString();
}

// Only the makers are stored here; no archive is built until a test calls make. Damage inside an
// entry's data brings no open warning in the StuffIt and RAR foreign names rows' pattern of
// openWarning being false, whereas a cut archive or a refused name does.
std::vector<Case> cases()
{
    return {
        {"ZIP", HCZipArchiveType, zipWithEveryOutcome, {"good1.txt", "good2.txt", "plain"},
         {{"bad.txt", kDamaged}, {"out-link", kOutside}, {"locked.txt", kLocked}, {"plain/under.txt", kNotAFolder}},
         {{QString(), 0}}, true, deepName(1100)},
        {"tar", HCTarArchiveType, tarWithEveryOutcome, {"good1.txt", "good2.txt", "plain"},
         {{"out-link", kOutside}, {"plain/under.txt", kNotAFolder}}, {}, true, deepName(1100)},
        {"cut tar.gz", HCGzipCompressedFileType, [](const TempFolder& f) { return cutTar(f, true); },
         {"f1.bin", "f2.bin"}, {{"f3.bin", kDamaged}}, {}, true},
        {"cut tar", HCTarArchiveType, [](const TempFolder& f) { return cutTar(f, false); }, {"f1.bin", "f2.bin"},
         {{"f3.bin", kDamaged}}, {}, true},
        {"StuffIt", HCStuffItArchiveType, [](const TempFolder& f) { return sitWithDamage(f, false); },
         {"good1.txt", "good2.txt"}, {{"bad.txt", kDamaged}}},
        // The entry cut off is not listed: the open warning and the
        // extraction's warning say that the archive was cut.
        {"cut StuffIt", HCStuffItArchiveType, [](const TempFolder& f) { return sitWithDamage(f, true); },
         {"good1.txt", "bad.txt"}, {{"all.sit", kDamaged}}, {}, true},
        {"RAR", HCRarArchiveType, rarWithEveryOutcome,
         {"good1.txt", "good2.txt"}, {{"bad.txt", kDamaged}, {"out-link", kOutside}}, {}, true, deepName(2100)},
        {"RAR foreign names", HCRarArchiveType, rarWithForeignNames, {"rooted.txt", "a/b/inside.txt", "plain.txt"},
         {{"jn", kFailed}}},
        {"disk image", HCIsoDiskImageType, imageWithLinks, {"good1.txt", "inner/good2.txt", "in-link"},
         {{"inner/out-link", kOutside}}},
    };
}

// The paragraph of the warning that the reason's words begin.
QString paragraphOf(const QString& warning, const char* reason)
{
    // Paragraphs are separated by a blank line, and the first match wins. If the reason is absent
    // the result is empty, so the caller's search for a name in it fails as it should.
    for (const QString& paragraph : warning.split(QStringLiteral("\n\n")))
        if (paragraph.contains(QLatin1String(reason)))
            return paragraph;
    return {};
}

// GoogleTest finds this through the namespace of Case and prints the name in failure messages
// instead of the object's raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class ExtractOutcomesTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExtractOutcomesTest, GoodEntriesComeOutAndEveryOtherIsNamedOnceWithItsReason)
{
    const Case& c = GetParam();
    TempFolder folder;
    const QString archive = c.make(folder);
    if (archive.isEmpty())
        GTEST_SKIP() << "the tools that make the archive are missing";
    Session session(archive, c.type);
    ASSERT_TRUE(session.opened) << c.name;
    session.passwordAnswers = c.passwordAnswers;
    QStringList openWarnings;
    // Registered before isWarningOnOpen is called and events are processed, so that a warning
    // posted during either step is collected.
    NotificationCenter::defaultCenter().addObserver(&session, HCDiskModelOpenWarningNotification,
                                                    session.document->diskModel(), [&](const Notification& n) {
                                                        openWarnings << n.userInfo.value("description").toString();
                                                    });
    session.document->diskModel()->isWarningOnOpen();
    QCoreApplication::processEvents();
    EXPECT_EQ(!openWarnings.isEmpty(), c.openWarning) << openWarnings.join('\n').toStdString();
    if (!c.refusedAtOpen.isEmpty()) {
        // The last 30 characters are eleven "d/" and "deep.txt", so the check still holds if the
        // warning shortens the front of the long name.
        const QString said = openWarnings.join('\n');
        EXPECT_TRUE(said.contains(kTooDeep) && said.contains(c.refusedAtOpen.right(30))) << said.toStdString();
    }

    // The extra level lets the later check of "out" also see hidden folders left beside the
    // destination, not just inside it.
    const QString destination = qpath(folder.file("out/inner"));
    QDir().mkpath(destination);
    session.extract(session.everything(), destination);

    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    // exists() follows a link and is false when its target is missing, so a link is accepted by
    // its own presence.
    for (const QString& path : c.extracted)
        EXPECT_TRUE(QFileInfo(destination + u'/' + path).exists() || QFileInfo(destination + u'/' + path).isSymLink())
            << path.toStdString() << " missing; out: " << treeOf(destination).join(' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder.file("outside-target").c_str()));
    EXPECT_EQ(treeOf(qpath(folder.file("out"))).filter(".Halcyon-"), QStringList());
    // Has to be an ASSERT, since the first warning is read below.
    ASSERT_EQ(session.warnings.size(), c.named.isEmpty() ? 0 : 1) << session.warnings.join('\n').toStdString();
    if (c.named.isEmpty())
        return;
    const QString& warning = session.warnings[0];
    for (const auto& [name, reason] : c.named) {
        // The name goes through the same shortening function as the run offers for display, so the
        // comparison uses the displayed form and not the raw archive name.
        const QString shown = HCExtractionRun::shownName(name);
        EXPECT_TRUE(paragraphOf(warning, reason).contains(shown)) << name.left(80).toStdString() << "\n"
                                                                 << warning.toStdString();
        EXPECT_EQ(warning.count(shown), 1) << name.left(80).toStdString() << "\n" << warning.toStdString();
    }
    // The name must be followed by a space or end the text to count. A plain search would find
    // "plain" inside "plain/under.txt", which the ZIP and tar warnings rightly contain.
    for (const QString& path : c.extracted)
        EXPECT_FALSE(warning.contains(QFileInfo(path).fileName() + u' ') || warning.endsWith(QFileInfo(path).fileName()))
            << path.toStdString() << "\n" << warning.toStdString();
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, ExtractOutcomesTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             QString name = QString::fromLatin1(info.param.name);
                             // Test names may hold only letters, digits and underscores, so "cut
                             // tar.gz" becomes "cut_tar_gz". Two cases must not end up with the
                             // same name.
                             name.replace(u' ', u'_').replace(u'.', u'_');
                             return name.toStdString();
                         });

}  // namespace
