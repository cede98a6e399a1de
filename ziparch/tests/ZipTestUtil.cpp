/*
 * Turns archives into lines of text, once through peer tools and once through the engine, so that
 * tests can compare the two as vectors of strings. The listings come in pairs with the same
 * layout: pythonListings with engineListing, zipinfoListing with engineZipinfoListing, and
 * pythonSplitListing with splitListing; a change to one format has to be made in its partner too.
 * Peer listings run a command and parse its output, while the engine's walk the file headers in
 * index order. The rest reads entries, captures exception causes and callback events, and builds
 * small archives byte by byte from little-endian helpers, so that tests can alter known offsets.
 */
#include "ZipTestUtil.h"

#include "Sha1.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

namespace ziptest {

// With -c Python puts "-c" itself in sys.argv[0], so the first of args is sys.argv[1] in the
// script.
halcyon::test::CommandResult python(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

namespace {

std::string sha1Hex(const std::string& data)
{
    ZipArchiveLib::CSha1 sha;
    sha.Begin();
    sha.Hash(data.data(), unsigned(data.size()));
    char digest[ZipArchiveLib::CSha1::digestSize];
    sha.End(digest);
    std::string hex;
    for (char c : digest) {
        char two[3];
        // Without the cast a byte of 0x80 or more could be sign-extended: 0xA9 would print as
        // ffffffa9 and be cut to "ff". The buffer holds two digits and the terminator.
        std::snprintf(two, sizeof two, "%02x", (unsigned char)c);
        hex += two;
    }
    return hex;
}

}  // namespace

// Returns one vector per archive, in the order given: the archive comment first, then a line per
// entry. A single Python process handles the whole list.
std::vector<std::vector<std::string>> pythonListings(const std::vector<std::string>& archives)
{
    // The hash covers the packed bytes as they lie in the file, not the unpacked content. To find
    // them the script reads the name and extra lengths from the local header, because its extra
    // field may differ in length from the one in the central directory.
    static const char* script = R"(
import hashlib, struct, sys, zipfile
for path in sys.argv[1:]:
    print('==')
    z = zipfile.ZipFile(path)
    print(z.comment.decode('latin-1'))
    for i in z.infolist():
        z.fp.seek(i.header_offset)
        h = z.fp.read(30)
        n, e = struct.unpack('<HH', h[26:30])
        z.fp.seek(i.header_offset + 30 + n + e)
        raw = z.fp.read(i.compress_size)
        print('%s|%d|%08x|%d|%s|%s|%04d-%02d-%02d %02d:%02d:%02d|%08x' % ((i.filename, i.file_size, i.CRC,
              i.compress_size, hashlib.sha1(raw).hexdigest(), i.comment.decode('latin-1')) + i.date_time
              + (i.external_attr,)))
)";
    auto r = python(script, archives);
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::vector<std::string>> result;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        // The marker opens a new vector, and text ahead of the first marker is dropped.
        if (line == "==")
            result.emplace_back();
        else if (!result.empty())
            result.back().push_back(line);
    }
    // If the script stops early, the archives it didn't reach get empty vectors, so callers may
    // index by archive, as pythonListing does with [0], even after a failure.
    result.resize(archives.size());
    return result;
}

std::vector<std::string> pythonListing(const std::string& archive)
{
    return pythonListings({archive})[0];
}

// Builds the lines of pythonListings from the engine's headers. The packed bytes are read straight
// from the storage, bypassing decompression and decryption, so that their hash can match Python's.
std::vector<std::string> engineListing(const std::string& archive)
{
    CZipArchive zip;
    zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly);
    std::vector<std::string> result{zip.GetGlobalComment()};
    for (ZIP_INDEX_TYPE i = 0; i < zip.GetCount(); ++i) {
        const CZipFileHeader* h = zip.GetFileInfo(i);
        std::string raw(h->m_uComprSize, '\0');
        char lengths[4] = {};
        // Offset 26 of the local header holds the name length and the extra length, two bytes
        // each. For bytes 08 00 1C 00 the skip is 8 + 28 = 36, and the data starts 36 bytes after
        // the fixed header.
        zip.m_storage.Seek(h->m_uOffset + 26);
        zip.m_storage.m_pFile->Read(lengths, 4);
        unsigned skip = (unsigned char)lengths[0] | (unsigned char)lengths[1] << 8;
        skip += (unsigned char)lengths[2] | (unsigned char)lengths[3] << 8;
        zip.m_storage.Seek(h->m_uOffset + CZipFileHeader::localHeaderSize + skip);
        zip.m_storage.m_pFile->Read(raw.data(), unsigned(raw.size()));
        char line[128];
        std::snprintf(line, sizeof line, "|%llu|%08x|%llu|", (unsigned long long)h->m_uUncomprSize, h->m_uCrc32,
                      (unsigned long long)h->m_uComprSize);
        char when[64];
        // Unpacks the DOS date and time: a date of 0x21 is year 0, month 1, day 1, so 1980-01-01.
        // Seconds are stored in steps of two, so a time of 0xBF7D gives 23:59:58.
        std::snprintf(when, sizeof when, "|%04d-%02d-%02d %02d:%02d:%02d|%08x", 1980 + (h->m_uModDate >> 9),
                      (h->m_uModDate >> 5) & 0xF, h->m_uModDate & 0x1F, h->m_uModTime >> 11, (h->m_uModTime >> 5) & 0x3F,
                      (h->m_uModTime & 0x1F) * 2, h->m_uExternalAttr);
        // Name, hash and comment are joined as strings, so only numbers of bounded width go
        // through the fixed buffers.
        result.push_back(h->GetFileName() + line + sha1Hex(raw) + "|" + h->GetComment() + when);
    }
    zip.Close();
    return result;
}

std::vector<std::string> zipinfoListing(const std::string& archive)
{
    auto r = runCommand({"zipinfo", "-l", "-T", archive});
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> result;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        // permissions, version, host, size, flags, packed size, method, date, then the name
        std::istringstream fields(line);
        std::string permissions, version, host, size, flags, packed, method, when;
        // Heading and total lines are told apart from entries by shape: an entry has at least
        // eight fields, two flag characters, a dot in its version and a purely numeric size.
        if (!(fields >> permissions >> version >> host >> size >> flags >> packed >> method >> when) || flags.size() != 2
            || version.find('.') == std::string::npos || size.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string name;
        // Takes the rest of the line, so a name containing spaces stays whole.
        std::getline(fields >> std::ws, name);
        // zipinfo capitalises the first flag letter for an encrypted entry. The second is 'l' for
        // a data descriptor, 'x' for an extra field and 'X' for both, so "Bx" becomes "E-" and
        // "tl" becomes "-D".
        bool encrypted = std::isupper((unsigned char)flags[0]) != 0;
        bool descriptor = flags[1] == 'l' || flags[1] == 'X';
        result.push_back(name + "|" + size + "|" + packed + "|" + method + "|" + version + "|" + host + "|"
                         + (encrypted ? "E" : "-") + (descriptor ? "D" : "-"));
    }
    return result;
}

std::vector<std::string> engineZipinfoListing(CZipArchive& zip)
{
    std::vector<std::string> result;
    for (ZIP_INDEX_TYPE i = 0; i < zip.GetCount(); ++i) {
        const CZipFileHeader* h = zip.GetFileInfo(i);
        // AES is tested first, because such an entry keeps its real method in m_uMethod while
        // zipinfo prints the 99 from the file.
        std::string method = h->IsWinZipAesEncryption() ? "u099" : h->m_uMethod == 0 ? "stor" : "def";
        if (method == "def")
            method += "NXFS"[(h->m_uFlag >> 1) & 3];
        int host = h->GetSystemCompatibility();
        const char* hostName = host == 0 ? "fat" : host == 3 ? "unx" : host == 10 ? "ntf" : "?";
        char line[96];
        // The version is kept as tens and units, so 20 prints as 2.0 and 45 as 4.5.
        std::snprintf(line, sizeof line, "|%llu|%llu|%s|%u.%u|%s|%c%c", (unsigned long long)h->m_uUncomprSize,
                      (unsigned long long)h->m_uComprSize, method.c_str(), h->m_uVersionMadeBy / 10u,
                      h->m_uVersionMadeBy % 10u, hostName, h->IsEncrypted() ? 'E' : '-', h->IsDataDescriptor() ? 'D' : '-');
        result.push_back(h->GetFileName(false) + line);
    }
    return result;
}

std::vector<std::string> pythonSplitListing(const std::string& archive)
{
    // volume is the number of the disk on which the entry starts, the counterpart of
    // m_uVolumeStart in splitListing.
    auto r = python("import sys,zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                    "    print('%s|%d|%08x|%d|%d' % (i.filename, i.file_size, i.CRC, i.compress_size, i.volume))",
                    {archive});
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> splitListing(CZipArchive& zip)
{
    std::vector<std::string> lines;
    for (ZIP_INDEX_TYPE i = 0; i < zip.GetCount(); ++i) {
        const CZipFileHeader* h = zip.GetFileInfo(i);
        char line[96];
        std::snprintf(line, sizeof line, "|%llu|%08x|%llu|%u", (unsigned long long)h->m_uUncomprSize, h->m_uCrc32,
                      (unsigned long long)h->m_uComprSize, h->m_uVolumeStart);
        lines.push_back(h->GetFileName(false) + line);
    }
    return lines;
}

// Reads up to block bytes at a time until ReadFile returns 0, so the block size affects only how
// the data is fetched. The checks are EXPECT because ASSERT can't be used in a function that
// returns a value.
std::string readEntry(CZipArchive& zip, ZIP_INDEX_TYPE index, unsigned long block)
{
    std::string data;
    EXPECT_TRUE(zip.OpenFile(index));
    std::string buffer(block, '\0');
    while (unsigned long n = zip.ReadFile(buffer.data(), block))
        data.append(buffer.data(), n);
    EXPECT_EQ(zip.CloseFile(), 1);
    return data;
}

// Overwrites two bytes in place, low byte first, and never grows the string, so at + 1 must
// already exist. Higher bits are dropped: 0x12345 is written as 45 23.
void put16(std::string& bytes, std::size_t at, uint32_t value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char((value >> 8) & 0xFF);
}

void put32(std::string& bytes, std::size_t at, uint32_t value)
{
    put16(bytes, at, value & 0xFFFF);
    put16(bytes, at + 2, value >> 16);
}

void put64(std::string& bytes, std::size_t at, uint64_t value)
{
    put32(bytes, at, uint32_t(value));
    put32(bytes, at + 4, uint32_t(value >> 32));
}

uint32_t get32(const std::string& bytes, std::size_t at)
{
    // The casts to unsigned char stop bytes from 0x80 up from being sign-extended and spilling
    // ones into the higher positions.
    return uint32_t((unsigned char)bytes[at]) | uint32_t((unsigned char)bytes[at + 1]) << 8
           | uint32_t((unsigned char)bytes[at + 2]) << 16 | uint32_t((unsigned char)bytes[at + 3]) << 24;
}

std::string le16(uint32_t value)
{
    std::string bytes(2, '\0');
    put16(bytes, 0, value);
    return bytes;
}

std::string le32(uint32_t value)
{
    std::string bytes(4, '\0');
    put32(bytes, 0, value);
    return bytes;
}

std::string le64(uint64_t value)
{
    std::string bytes(8, '\0');
    put64(bytes, 0, value);
    return bytes;
}

// Returns the cause of a CZipException, or -1 if body finishes normally. Exceptions of other types
// pass through to the caller.
int causeOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const CZipException& e) {
        return e.m_iCause;
    }
    return -1;
}

// A refusal is reported here together with the tool's output, so the test fails even if the caller
// ignores the result.
bool peerAccepts(const std::vector<std::string>& command)
{
    auto r = runCommand(command);
    if (r.status != 0)
        ADD_FAILURE() << command[0] << " refused: " << r.output;
    return r.status == 0;
}

bool RecordingCallback::Callback(ZIP_SIZE_TYPE progress)
{
    ++m_calls;
    m_progress.push_back(progress);
    // Returns false from call number m_stopAt on: with 3, the first two calls continue and the
    // third asks to stop. Zero never stops. The count runs on across actions, since Init doesn't
    // reset it.
    return m_stopAt == 0 || m_calls < m_stopAt;
}

void RecordingCallback::Init(const char* fileInZip, const char* externalFile)
{
    CZipActionCallback::Init(fileInZip, externalFile);
    m_types.push_back(m_iType);
}

void keepAsSeed(const std::string& name, const std::string& bytes)
{
    // Does nothing unless the variable is set and not empty, so ordinary runs write no seeds.
    const char* seeds = std::getenv("HALCYON_FUZZ_SEEDS");
    if (!seeds || !*seeds)
        return;
    const std::string folder = std::string(seeds) + "/zip";
    ::mkdir(seeds, 0755);
    ::mkdir(folder.c_str(), 0755);
    writeFile(folder + "/" + name, bytes);
}

// Patches the end record in place, so end must already point at it. Counts are capped at 0xFFFF,
// which makes 70000 entries appear as the Zip64 marker; size and offset are written as given.
void RawZip::setEnd(uint64_t count, uint32_t size, uint32_t offset)
{
    put16(bytes, end + 8, uint32_t(std::min<uint64_t>(count, 0xFFFF)));
    put16(bytes, end + 10, uint32_t(std::min<uint64_t>(count, 0xFFFF)));
    put32(bytes, end + 12, size);
    put32(bytes, end + 16, offset);
}

// Lays out local headers with stored data, then the central directory, the optional Zip64 records
// and the end record. The positions of each part are kept in the result so that tests can patch
// single fields.
RawZip rawZip(const std::vector<RawEntry>& entries, bool zip64)
{
    RawZip zip;
    std::string directory;
    for (const RawEntry& e : entries) {
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
        const uint32_t size = uint32_t(e.data.size());
        zip.locals.push_back(zip.bytes.size());
        // These fields have the same order in local and central headers, so one string serves
        // both: version, flags, method, time, date, CRC and the two sizes, equal because the data
        // is stored.
        std::string fixed = le16(10) + le16(0) + le16(0) + le16(0) + le16(0x21) + le32(crc) + le32(size) + le32(size);
        zip.bytes += std::string("PK\x03\x04", 4) + fixed + le16(uint32_t(e.name.size()))
                     + le16(uint32_t(e.localExtra.size())) + e.name + e.localExtra + e.data;
        // The directory is still a separate string, so this position is relative to its start
        // until the loop below adds the directory's place in the file.
        zip.centrals.push_back(directory.size());
        // The braces make a string of the two bytes 20 and 3 (version 2.0, Unix host); parentheses
        // would ask for twenty copies of one character.
        directory += std::string("PK\x01\x02", 4) + std::string{20, 3} + fixed + le16(uint32_t(e.name.size()))
                     + le16(uint32_t(e.centralExtra.size())) + le16(0) + le16(0) + le16(0) + le32(0x81A40000u)
                     + le32(uint32_t(zip.locals.back())) + e.name + e.centralExtra;
    }
    zip.directory = zip.bytes.size();
    for (std::size_t& at : zip.centrals)
        at += zip.directory;
    zip.bytes += directory;
    if (zip64) {
        const std::size_t record = zip.bytes.size();
        // The size field leaves out the signature and itself: the 56-byte record minus 12 gives
        // 44.
        zip.bytes += std::string("PK\x06\x06", 4) + le64(44) + le16(45) + le16(45) + le32(0) + le32(0) + le64(entries.size())
                     + le64(entries.size()) + le64(directory.size()) + le64(zip.directory);
        zip.bytes += std::string("PK\x06\x07", 4) + le32(0) + le64(record) + le32(1);
    }
    zip.end = zip.bytes.size();
    zip.bytes += std::string("PK\x05\x06", 4) + std::string(18, '\0');
    // setEnd writes relative to end, so the position has to be set and the 22 bytes appended
    // first. The ordinary fields are filled in even when Zip64 records are present.
    zip.setEnd(entries.size(), uint32_t(directory.size()), uint32_t(zip.directory));
    return zip;
}

}  // namespace ziptest
