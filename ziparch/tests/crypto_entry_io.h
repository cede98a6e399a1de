#pragma once
// Drives a cryptograph and a compressor over one entry the way the archive
// does, on a storage in memory, so that their bytes can be checked alone.

#include "ZipAutoBuffer.h"
#include "ZipCompressor.h"
#include "ZipCryptograph.h"
#include "ZipException.h"
#include "ZipFileHeader.h"
#include "ZipStorage.h"
#include "crypto_rawzip.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace entryio {

// A stream over a string with 64-bit positions.
class StringFile : public CZipAbstractFile {
public:
    explicit StringFile(std::string data = {}) : m_data(std::move(data)) {}
    void Close() override {}
    void Flush() override {}
    ZIP_FILE_USIZE GetPosition() const override { return m_pos; }
    ZIP_FILE_USIZE Seek(ZIP_FILE_SIZE offset, int origin) override
    {
        const ZIP_FILE_SIZE base = origin == begin ? 0 : origin == current ? ZIP_FILE_SIZE(m_pos) : ZIP_FILE_SIZE(m_data.size());
        m_pos = ZIP_FILE_USIZE(base + offset);
        return m_pos;
    }
    ZIP_FILE_USIZE GetLength() const override { return m_data.size(); }
    void SetLength(ZIP_FILE_USIZE length) override { m_data.resize(length); }
    CZipString GetFilePath() const override { return CZipString(); }
    unsigned int Read(void* buffer, unsigned int count) override
    {
        const auto n = static_cast<unsigned int>(std::min<ZIP_FILE_USIZE>(count, m_pos < m_data.size() ? m_data.size() - m_pos : 0));
        std::memcpy(buffer, m_data.data() + m_pos, n);
        m_pos += n;
        return n;
    }
    void Write(const void* buffer, unsigned int count) override
    {
        if (m_data.size() < m_pos + count)
            m_data.resize(m_pos + count);
        std::memcpy(m_data.data() + m_pos, buffer, count);
        m_pos += count;
    }
    bool IsClosed() const override { return false; }

    const std::string& data() const { return m_data; }

private:
    std::string m_data;
    ZIP_FILE_USIZE m_pos = 0;
};

// The cause that f throws, or 0.
inline int causeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CZipException& e) {
        return e.m_iCause;
    }
    return 0;
}

inline CZipAutoBuffer bytes(const std::string& s)
{
    CZipAutoBuffer b(static_cast<uint32_t>(s.size()));
    if (!s.empty())
        std::memcpy(b.m_pBuffer, s.data(), s.size());
    return b;
}

// A header for a new entry: method 0 for level 0, else 8.
inline CZipFileHeader newHeader(int level, int encryption, uint16_t time = 0x6B2C)
{
    CZipFileHeader h;
    h.m_uMethod = level == 0 ? CZipCompressor::methodStore : CZipCompressor::methodDeflate;
    h.m_uEncryptionMethod = static_cast<uint8_t>(encryption);
    h.m_uModTime = time;
    h.m_uCrc32 = 0;
    h.m_uComprSize = h.m_uUncomprSize = 0;
    if (encryption != encNone)
        h.m_uFlag |= 1;
    if (encryption == encStandard)
        h.m_uFlag |= 8;
    return h;
}

// The header the archive would hold for an entry read from a central directory.
// (Headers are filled in place: copying one drops its no-CRC flag.)
inline void fillHeader(CZipFileHeader& h, const rawzip::Entry& e)
{
    h.m_uFlag = e.flags;
    h.m_uModTime = e.time;
    h.m_uCrc32 = e.crc;
    h.m_uComprSize = e.csize;
    h.m_uUncomprSize = e.usize;
    const auto aes = rawzip::aesField(e.extra);
    if (e.method == 99 && aes.present) {
        h.m_uMethod = aes.method;
        h.m_uEncryptionMethod = static_cast<uint8_t>(aes.strength);
        h.m_bIgnoreCrc32 = aes.version == 2;
    } else {
        h.m_uMethod = e.method;
        h.m_uEncryptionMethod = (e.flags & 1) ? encStandard : encNone;
    }
}

// The archive's side of an entry: its storage, work buffer and the one
// compressor that it keeps from entry to entry.
struct Session {
    CZipStorage storage;
    CZipAutoBuffer work{65536};
    std::unique_ptr<CZipCompressor> compressor;

    CZipCompressor& compressorFor(uint16_t method)
    {
        if (!compressor || !compressor->CanProcess(method))
            compressor.reset(CZipCompressor::CreateCompressor(method, &storage, &work));
        return *compressor;
    }
};

// The entry's bytes as they stand in an archive: encryption header, data, trailer.
inline std::string writeEntry(Session& session, CZipFileHeader& header, const std::string& plain, int level,
                              const std::string& password, std::size_t block = 70000)
{
    StringFile file;
    session.storage.Open(file, 2);
    CZipAutoBuffer pass = bytes(password);
    std::unique_ptr<CZipCryptograph> crypt(CZipCryptograph::CreateCryptograph(header.m_uEncryptionMethod));
    if (crypt)
        crypt->InitEncode(pass, header, session.storage);
    CZipCompressor& compressor = session.compressorFor(header.m_uMethod);
    compressor.InitCompression(level, &header, crypt.get());
    for (std::size_t at = 0; at < plain.size(); at += block)
        compressor.Compress(plain.data() + at, std::min(block, plain.size() - at));
    compressor.FinishCompression(false);
    if (crypt)
        crypt->FinishEncode(header, session.storage);
    session.storage.Close(false);
    return file.data();
}

inline std::string writeEntry(CZipFileHeader& header, const std::string& plain, int level, const std::string& password,
                              std::size_t block = 70000)
{
    Session session;
    return writeEntry(session, header, plain, level, password, block);
}

struct ReadOptions {
    std::size_t chunk = 65536;
    std::string* partial = nullptr;  // receives what was read before a failure
};

// Reads the entry whose bytes begin at dataOffset; throws the causes the
// archive would (112 for a refused password, 102 for a CRC mismatch, 101
// for an entry that ended early).
inline std::string readEntry(Session& session, const std::string& archive, uint64_t dataOffset,
                             const CZipFileHeader& entry, const std::string& password, ReadOptions options = {})
{
    CZipFileHeader header = entry;
    header.m_bIgnoreCrc32 = entry.m_bIgnoreCrc32;
    StringFile file(archive);
    CZipStorage& storage = session.storage;
    storage.Open(file, 1);
    storage.UpdateSegmMode(0);
    storage.Seek(dataOffset);
    std::string plain, chunk(options.chunk, '\0');
    CZipCompressor& compressor = session.compressorFor(header.m_uMethod);
    try {
        CZipAutoBuffer pass = bytes(password);
        std::unique_ptr<CZipCryptograph> crypt(CZipCryptograph::CreateCryptograph(header.m_uEncryptionMethod));
        if (crypt && !crypt->InitDecode(pass, header, storage))
            CZipException::Throw(CZipException::badPassword);
        compressor.InitDecompression(&header, crypt.get());
        try {
            while (unsigned long n = compressor.Decompress(chunk.data(), chunk.size()))
                plain.append(chunk.data(), n);
        } catch (...) {
            compressor.FinishDecompression(true);
            throw;
        }
        const bool whole = compressor.m_uUncomprLeft == 0;
        if (whole && !header.m_bIgnoreCrc32 && compressor.m_uCrc32 != header.m_uCrc32)
            CZipException::Throw(CZipException::badCrc);
        compressor.FinishDecompression(false);
        if (crypt)
            crypt->FinishDecode(header, storage);
        if (!whole)
            CZipException::Throw(CZipException::badZipFile);
    } catch (...) {
        if (options.partial)
            *options.partial = plain;
        storage.Close(true);
        throw;
    }
    storage.Close(false);
    return plain;
}

inline std::string readEntry(const std::string& archive, uint64_t dataOffset, const CZipFileHeader& header,
                             const std::string& password, ReadOptions options = {})
{
    Session session;
    return readEntry(session, archive, dataOffset, header, password, options);
}

using Written = std::deque<std::pair<CZipFileHeader, std::string>>;

// Wraps written entries into a whole archive for peer tools.
inline std::string archiveOf(const Written& written,
                             const std::vector<std::string>& names)
{
    std::vector<std::pair<rawzip::Entry, std::string>> entries;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const CZipFileHeader& h = written[i].first;
        rawzip::Entry e;
        e.name = names[i];
        e.flags = h.m_uFlag;
        e.time = h.m_uModTime;
        e.crc = h.m_bIgnoreCrc32 ? 0 : h.m_uCrc32;
        e.csize = h.m_uComprSize;
        e.usize = h.m_uUncomprSize;
        e.method = h.m_uMethod;
        if (h.IsWinZipAesEncryption()) {
            e.method = 99;
            e.extra = rawzip::aesExtra(h.m_bIgnoreCrc32 ? 2 : 1, h.m_uEncryptionMethod, h.m_uMethod);
        }
        entries.emplace_back(e, written[i].second);
    }
    return rawzip::makeZip(entries);
}

}  // namespace entryio
