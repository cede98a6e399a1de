#include "ZipTestUtil.h"

#include <sstream>

namespace ziptest {

halcyon::test::CommandResult python(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            result.push_back(line);
    return result;
}

// SHA-1 of raw bytes through Python, so both listings hash the same way.
std::string sha1Hex(const std::string& data)
{
    TempFolder tmp;
    writeFile(tmp.file("d"), data);
    auto r = python("import hashlib,sys;print(hashlib.sha1(open(sys.argv[1],'rb').read()).hexdigest())", {tmp.file("d")});
    return r.output.substr(0, 40);
}

}  // namespace

std::vector<std::string> pythonListing(const std::string& archive)
{
    static const char* script = R"(
import hashlib, struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    z.fp.seek(i.header_offset)
    h = z.fp.read(30)
    n, e = struct.unpack('<HH', h[26:30])
    z.fp.seek(i.header_offset + 30 + n + e)
    raw = z.fp.read(i.compress_size)
    print('%s|%d|%08x|%d|%s' % (i.filename, i.file_size, i.CRC, i.compress_size, hashlib.sha1(raw).hexdigest()))
)";
    auto r = python(script, {archive});
    EXPECT_EQ(r.status, 0) << r.output;
    return lines(r.output);
}

std::vector<std::string> engineListing(const std::string& archive)
{
    CZipArchive zip;
    zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly);
    std::vector<std::string> result;
    for (ZIP_INDEX_TYPE i = 0; i < zip.GetCount(); ++i) {
        const CZipFileHeader* h = zip.GetFileInfo(i);
        std::string raw(h->m_uComprSize, '\0');
        char lengths[4] = {};
        zip.m_storage.Seek(h->m_uOffset + 26);
        zip.m_storage.m_pFile->Read(lengths, 4);
        unsigned skip = (unsigned char)lengths[0] | (unsigned char)lengths[1] << 8;
        skip += (unsigned char)lengths[2] | (unsigned char)lengths[3] << 8;
        zip.m_storage.Seek(h->m_uOffset + CZipFileHeader::localHeaderSize + skip);
        zip.m_storage.m_pFile->Read(raw.data(), unsigned(raw.size()));
        char line[128];
        std::snprintf(line, sizeof line, "|%llu|%08x|%llu|", (unsigned long long)h->m_uUncomprSize, h->m_uCrc32,
                      (unsigned long long)h->m_uComprSize);
        result.push_back(h->GetFileName() + line + sha1Hex(raw));
    }
    zip.Close();
    return result;
}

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

int causeOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const CZipException& e) {
        return e.m_iCause;
    }
    return -1;
}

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
    return m_stopAt == 0 || m_calls < m_stopAt;
}

void RecordingCallback::Init(const char* fileInZip, const char* externalFile)
{
    CZipActionCallback::Init(fileInZip, externalFile);
    m_types.push_back(m_iType);
}

}  // namespace ziptest
