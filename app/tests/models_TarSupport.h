#pragma once
// Helpers of the tar model tests: peers that read archives, and documents of
// the four tar types.

#include "HCDocument.h"
#include "HCTarDiskModel.h"
#include "models_Support.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace halcyon::test::tar {

// One kind of archive: the document type, the suffix, how a peer makes it
// from a plain tar, and how peers test it.
struct Kind {
    const char* name;
    QString type;
    const char* suffix;
    std::vector<std::string> compress;  // reads stdin, writes stdout; empty for plain
    std::vector<std::string> test;      // exits 0 on a sound stream
};

inline const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> all{
        {"tar", HCTarArchiveType, ".tar", {}, {}},
        {"gzip", HCGzipCompressedFileType, ".tar.gz", {"gzip", "-c"}, {"gzip", "-t"}},
        {"bzip2", HCBzip2CompressedFileType, ".tar.bz2", {"bzip2", "-c"}, {"bzip2", "-t"}},
        {"compress", HCUnixCompressedFileType, ".tar.Z", {"compress", "-c"}, {"uncompress", "-c"}},
    };
    return all;
}

// Eight entries f1.txt to f8.txt, of which the third's name begins with NUL and
// the fifth has none: peers extract the other six.
inline bool writeTarWithUnnamedEntries(const std::string& path)
{
    static const char* script = R"PY(
import io, sys, tarfile
buf = io.BytesIO()
t = tarfile.open(fileobj=buf, mode='w', format=tarfile.GNU_FORMAT)
for i in range(1, 9):
    data = b'file %d\n' % i
    info = tarfile.TarInfo('f%d.txt' % i); info.size = len(data)
    t.addfile(info, io.BytesIO(data))
t.close()
raw = bytearray(buf.getvalue())
def patch(entry, name):
    h = entry * 1024
    raw[h:h + 100] = name.ljust(100, b'\0')
    raw[h + 148:h + 156] = b' ' * 8
    raw[h + 148:h + 156] = b'%06o\0 ' % sum(raw[h:h + 512])
patch(2, b'\0f3.txt')
patch(4, b'')
open(sys.argv[1], 'wb').write(raw)
)PY";
    return runCommand({"python3", "-c", script, path}).status == 0;
}

// Compresses a file into another through a peer (a shell pipeline).
inline bool compressWith(const std::vector<std::string>& command, const std::string& from, const std::string& to)
{
    if (command.empty())
        return runCommand({"cp", from, to}).status == 0;
    std::string line;
    for (const std::string& part : command)
        line += part + ' ';
    // compress answers 2 when its output is no smaller, and writes it all the same.
    const int status = runCommand({"sh", "-c", line + "< '" + from + "' > '" + to + "'"}).status;
    return status == 0 || (command.front() == "compress" && status == 2);
}

// What `tar -tvf` shows of each entry: its mode letters, size, time and
// name (links without their targets), keyed by the name without trailing "/".
struct Listed {
    QString mode;
    quint64 size = 0;
    QString time;
};

inline QMap<QString, Listed> peerListing(const QString& archive, const char* program = "tar")
{
    std::vector<std::string> argv{"env", "LC_ALL=C.UTF-8", "TZ=UTC", program, "-tvf", archive.toStdString()};
    if (std::string(program) == "tar")
        argv.insert(argv.begin() + 4, {"--utc", "--full-time"});
    const CommandResult result = runCommand(argv);
    EXPECT_EQ(result.status, 0) << result.output;
    QMap<QString, Listed> entries;
    static const QRegularExpression gnuLine(
        R"(^(\S{10})\s+\S+\s+(\d+)\s+(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\s(.*)$)");
    static const QRegularExpression bsdLine(
        R"(^(\S{10})\s+\d+\s+\S+\s+\S+\s+(\d+)\s+(\w{3}\s+\d+\s+[\d:]+)\s(.*)$)");
    for (const QString& line : QString::fromStdString(result.output).split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = (std::string(program) == "bsdtar" ? bsdLine : gnuLine).match(line);
        if (!match.hasMatch())
            continue;
        QString name = match.captured(4);
        for (const char* separator : {" -> ", " link to "})
            if (const qsizetype at = name.indexOf(QLatin1String(separator)); at > 0)
                name = name.left(at);
        while (name.endsWith(u'/'))
            name.chop(1);
        if (name.startsWith(QLatin1String("./")))
            name.remove(0, 2);
        entries.insert(name, {match.captured(1), match.captured(2).toULongLong(), match.captured(3)});
    }
    return entries;
}

inline QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void expectPeersAccept(const QString& archive, const Kind& kind)
{
    if (!kind.test.empty()) {
        std::vector<std::string> argv = kind.test;
        argv.push_back(archive.toStdString());
        const CommandResult tested = runCommand(argv);
        EXPECT_EQ(tested.status, 0) << kind.name << ": " << tested.output;
    }
    for (const char* program : {"tar", "bsdtar"}) {
        const CommandResult listed = runCommand({program, "-tvf", archive.toStdString()});
        EXPECT_EQ(listed.status, 0) << program << " " << kind.name << ": " << listed.output;
    }
}

// Entry names as GNU tar lists them, in order.
inline QStringList peerNames(const QString& archive)
{
    const CommandResult result = runCommand({"tar", "-tf", archive.toStdString()});
    EXPECT_EQ(result.status, 0) << result.output;
    return QString::fromStdString(result.output).split(u'\n', Qt::SkipEmptyParts);
}

// An AppleDouble image with Finder information (type and creator, flags)
// and a resource fork, as Python writes it in the fixture scripts.
inline const char* kAppleDoublePython = R"PY(
import struct
def appledouble(fork, ftype=b'TEXT', creator=b'ttxt', flags=0):
    head = struct.pack('>II16sH', 0x00051607, 0x00020000, b'\0' * 16, 2)
    head += struct.pack('>III', 9, 50, 32) + struct.pack('>III', 2, 82, len(fork))
    info = ftype + creator + struct.pack('>H', flags) + b'\0' * 22
    return head + info + fork
)PY";

}  // namespace halcyon::test::tar
