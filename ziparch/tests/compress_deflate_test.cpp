// The stored/deflate compressor: every level, sizes and CRC, the bounds it
// keeps on hostile data, and entries past 4 GiB.

#include "ZipDeflateCompressor.h"
#include "crypto_entry_io.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>

using namespace entryio;

namespace {

// Runs the stored and deflate compressors on archives held in memory and compares the results with
// the plain input, zlib's own CRC and, when present, Python. Tests of whole entries go through
// writeEntry and readEntry, which open the session's storage, take the compressor from Init to
// Finish and close the storage again. Tests that look at counters, exceptions or unfinished
// entries make those calls themselves, in the same order. A Session keeps its compressor between
// entries, so state left over from one would disturb the next.
uint32_t crcOf(const std::string& s)
{
    return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

// One compressor object serves entry after entry, as in the archive, with
// and without tracking of zlib's blocks.
TEST(DeflateCompressor, RoundTripsAtEveryLevelWithOneCompressor)
{
    const std::vector<std::string> inputs = {
        "",
        "x",
        halcyon::test::sampleBytes(65536, 1, true),   // exactly one work buffer
        halcyon::test::sampleBytes(300001, 2, true),
        halcyon::test::sampleBytes(200000, 3, false),
    };
    Written written;
    std::vector<std::string> names;
    for (bool tracking : {false, true}) {
        Session session;
        // compressorFor keeps this object only while CanProcess accepts the entry's method. It has
        // to accept both 0 and 8, or a new compressor would take its place and the tracking
        // setting would be lost.
        session.compressor = std::make_unique<ZipArchiveLib::CDeflateCompressor>(&session.storage, &session.work, tracking);
        for (int level : {0, -1, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
            // Even inputs go in as pieces of 777 bytes and odd ones as pieces of 100000. Input 2,
            // 65536 bytes, makes 84 full pieces and one of 268; input 3, 300001 bytes, makes three
            // full pieces and a last one of a single byte.
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                const std::string& plain = inputs[i];
                SCOPED_TRACE("level " + std::to_string(level) + " input " + std::to_string(i));
                CZipFileHeader h = newHeader(level, encNone);
                // Blocks larger and smaller than the work buffer.
                const std::string data = writeEntry(session, h, plain, level, "", i % 2 ? 100000 : 777);
                EXPECT_EQ(h.m_uCrc32, crcOf(plain));
                EXPECT_EQ(h.m_uUncomprSize, plain.size());
                EXPECT_EQ(h.m_uComprSize, data.size());
                if (level == 0) {
                    EXPECT_EQ(data, plain);
                } else if (plain.empty()) {
                    // An empty deflate stream is one final block: 3 header bits and a 7-bit end
                    // code, 10 bits that fill 2 bytes.
                    EXPECT_EQ(data.size(), 2u) << "an empty stream still has its end block";
                }
                EXPECT_EQ(readEntry(session, data, 0, h, "", {.chunk = 4093}), plain);
                // Keeping one pass only gives each entry in the Python archive its own name, such
                // as l-1_0 or l9_4, 55 in all.
                if (!tracking) {
                    written.emplace_back(h, data);
                    names.push_back("l" + std::to_string(level) + "_" + std::to_string(i));
                }
            }
        }
    }

    if (halcyon::test::haveCommand("python3")) {
        halcyon::test::TempFolder folder;
        const std::string path = folder.file("levels.zip");
        halcyon::test::writeFile(path, archiveOf(written, names));
        const auto r = halcyon::test::runCommand(
            {"python3", "-c", "import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).testzip() or 'clean')", path});
        EXPECT_EQ(r.output, "clean\n");
    }
}

// The buffer is far larger than the entry and 100000 foreign bytes follow it, so neither a full
// buffer nor the end of the file can stop the read. The compressor has to stop by itself.
TEST(DeflateCompressor, ReadsStopAtTheEntrysEnd)
{
    const std::string plain = halcyon::test::sampleBytes(5000, 4, true);
    for (int level : {0, 6}) {
        CZipFileHeader h = newHeader(level, encNone);
        // Other bytes follow the entry in the archive.
        const std::string archive = writeEntry(h, plain, level, "") + std::string(100000, 'Z');

        StringFile file(archive);
        CZipStorage storage;
        storage.Open(file, 1);
        storage.UpdateSegmMode(0);
        CZipAutoBuffer work(65536);
        std::unique_ptr<CZipCompressor> c(CZipCompressor::CreateCompressor(h.m_uMethod, &storage, &work));
        c->InitDecompression(&h, nullptr);
        std::string buffer(1 << 20, '\0');
        EXPECT_EQ(c->Decompress(buffer.data(), buffer.size()), plain.size()) << level;
        EXPECT_EQ(buffer.substr(0, plain.size()), plain);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(c->Decompress(buffer.data(), buffer.size()), 0u) << "after the end, again and again";
        EXPECT_EQ(c->m_uUncomprLeft, 0u);
        EXPECT_EQ(c->m_uCrc32, crcOf(plain));
        c->FinishDecompression(false);
    }
}

// Headers that lie about the data, and damaged data: each read ends with a
// cause, after no more output than the header declared.
TEST(DeflateCompressor, HostileEntriesEndWithACauseAndBoundedOutput)
{
    const std::string zeros(4 << 20, '\0');
    const std::string text = halcyon::test::sampleBytes(100000, 5, true);
    // damage runs after a sound entry has been written, so whatever it does not touch stays
    // correct. plain points at the strings above, and a cause of -1 accepts either of two causes.
    struct Case {
        const char* label;
        int level;
        const std::string* plain;
        std::function<void(CZipFileHeader&, std::string&)> damage;
        int cause;
        std::size_t maxOutput;
    };
    // In 0xff the lowest bit marks a final block and the next two, 11, name a block type that
    // deflate reserves, so inflate fails before any output. For entries that hold more than they
    // declare, a count run down to 0 would send readEntry on to its CRC check and badCrc, so
    // badZipFile has to come from the compressor.
    const Case cases[] = {
        {"bomb: far more data than declared", 6, &zeros,
         [](CZipFileHeader& h, std::string&) { h.m_uUncomprSize = 1000; }, CZipException::badZipFile, 1000},
        {"stream cut short", 6, &text,
         [](CZipFileHeader& h, std::string& d) { d.resize(d.size() / 2); h.m_uComprSize = d.size(); },
         CZipException::badZipFile, 100000},
        {"invalid block type", 6, &text, [](CZipFileHeader&, std::string& d) { d[0] = '\xff'; },
         CZipException::dataError, 0},
        {"stored: more bytes than declared", 0, &text,
         [](CZipFileHeader& h, std::string&) { h.m_uUncomprSize = 4000; }, CZipException::badZipFile, 4000},
        {"stored: fewer bytes than declared", 0, &text,
         [](CZipFileHeader& h, std::string&) { h.m_uUncomprSize = 200000; }, CZipException::badZipFile, 100000},
        {"declared larger than the stream", 6, &text,
         [](CZipFileHeader& h, std::string&) { h.m_uUncomprSize = 200000; }, CZipException::badZipFile, 100000},
        {"changed byte", 6, &text, [](CZipFileHeader&, std::string& d) { d[d.size() / 2] ^= 0x10; }, -1, 200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CZipFileHeader h = newHeader(c.level, encNone);
        std::string data = writeEntry(h, *c.plain, c.level, "");
        c.damage(h, data);
        data += std::string(70000, '\x55');  // the next entry's bytes
        std::string partial;
        // partial is set only when readEntry fails, and holds the chunks that Decompress had
        // returned by then, without the output of a call that threw.
        const int cause = causeOf([&] { readEntry(data, 0, h, "", {.partial = &partial}); });
        if (c.cause == -1) {  // any detection will do: inflate's own or the CRC
            EXPECT_TRUE(cause == CZipException::badCrc || cause == CZipException::dataError) << cause;
        } else {
            EXPECT_EQ(cause, c.cause);
        }
        EXPECT_LE(partial.size(), c.maxOutput);
    }
}

// A StringFile has an empty path, so this test needs a real file on disk to see its name in the
// exception.
TEST(DeflateCompressor, ErrorsNameTheArchiveFile)
{
    halcyon::test::TempFolder folder;
    const std::string path = folder.file("damaged.zip");
    CZipFileHeader h = newHeader(6, encNone);
    std::string data = writeEntry(h, "some text", 6, "");
    data[0] = '\xff';
    halcyon::test::writeFile(path, data);

    CZipStorage storage;
    storage.Open(path.c_str(), 1, 0);
    storage.UpdateSegmMode(0);
    CZipAutoBuffer work(65536);
    std::unique_ptr<CZipCompressor> c(CZipCompressor::CreateCompressor(8, &storage, &work));
    c->InitDecompression(&h, nullptr);
    char buffer[64];
    try {
        c->Decompress(buffer, sizeof(buffer));
        FAIL() << "damaged data was read";
    } catch (const CZipException& e) {
        EXPECT_EQ(e.m_iCause, CZipException::dataError);
        EXPECT_EQ(e.m_szFileName, path);
    }
    c->FinishDecompression(true);
    storage.Close(true);
}

TEST(DeflateCompressor, FinishingAfterAnExceptionWritesNothing)
{
    Session session;
    StringFile file;
    session.storage.Open(file, 2);
    CZipCompressor& c = session.compressorFor(8);
    CZipFileHeader h = newHeader(6, encNone);
    c.InitCompression(6, &h, nullptr);
    const std::string plain = halcyon::test::sampleBytes(100000, 6, false);
    c.Compress(plain.data(), plain.size());
    // The flush brings what the compressor has handed over so far into the file, so that the
    // second flush can add only what FinishCompression wrote.
    session.storage.Flush();
    const std::size_t before = file.data().size();
    c.FinishCompression(true);
    session.storage.Flush();
    EXPECT_EQ(file.data().size(), before);
    session.storage.Close(true);
    // newHeader set both sizes to 0, and they stay so although 100000 bytes went into Compress: an
    // aborted finish does not fill them in.
    EXPECT_EQ(h.m_uComprSize, 0u);
    EXPECT_EQ(h.m_uUncomprSize, 0u);

    // The same compressor then writes a sound entry.
    CZipFileHeader next = newHeader(6, encNone);
    const std::string data = writeEntry(session, next, plain, 6, "", 1000);
    EXPECT_EQ(readEntry(session, data, 0, next, ""), plain);
}

// Sizes and totals are 64-bit: an entry of more than 4 GiB of zeros (a few
// MiB deflated) is written and read back whole.
TEST(DeflateCompressor, EntriesPast4GiB)
{
    // The total is 4307550225 bytes: 1027 blocks of 4 MiB and a tail of 17. Cut to 32 bits it
    // would read 12582929, so a counter that is too narrow shows at once.
    const std::size_t block = 1 << 22;
    const uint64_t total = (uint64_t(1) << 32) + 3 * block + 17;
    const std::string zeros(block, '\0');

    StringFile file;
    CZipStorage storage;
    storage.Open(file, 2);
    CZipAutoBuffer work(65536);
    std::unique_ptr<CZipCompressor> c(CZipCompressor::CreateCompressor(8, &storage, &work));
    CZipFileHeader h = newHeader(1, encNone);
    c->InitCompression(1, &h, nullptr);
    uLong crc = 0;
    const uLong blockCrc = crc32_z(0, reinterpret_cast<const Bytef*>(zeros.data()), block);
    for (uint64_t done = 0; done < total;) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(block, total - done));
        c->Compress(zeros.data(), n);
        // crc32_combine joins two CRCs using the second one's length, so the 4 GiB of zeros need
        // not be hashed again here; the 17-byte tail is hashed directly.
        crc = n == block ? crc32_combine(crc, blockCrc, block) : crc32_z(crc, reinterpret_cast<const Bytef*>(zeros.data()), n);
        done += n;
    }
    c->FinishCompression(false);
    storage.Flush();
    EXPECT_EQ(h.m_uUncomprSize, total);
    EXPECT_EQ(h.m_uComprSize, file.data().size());
    EXPECT_EQ(h.m_uCrc32, crc);

    StringFile in(file.data());
    CZipStorage reader;
    reader.Open(in, 1);
    reader.UpdateSegmMode(0);
    // A compressor works on the storage it was created with, so reading from reader takes a new
    // one.
    c.reset(CZipCompressor::CreateCompressor(8, &reader, &work));
    c->InitDecompression(&h, nullptr);
    std::string buffer(block, '\1');
    uint64_t read = 0;
    while (unsigned long n = c->Decompress(buffer.data(), buffer.size()))
        read += n;
    // The bytes themselves are not compared, as each call overwrites the buffer; the count and the
    // CRC stand for them.
    EXPECT_EQ(read, total);
    EXPECT_EQ(c->m_uUncomprLeft, 0u);
    EXPECT_EQ(c->m_uCrc32, crc);
    c->FinishDecompression(false);
}

}  // namespace
