// The records of one entry: zip64 and code-page extra fields, local header updates, names.

#include "ZipCentralDir.h"
#include "ZipStorage.h"
#include "ZipTestUtil.h"

#include <zlib.h>

using namespace ziptest;

namespace {

// A central header with the given fields and extra field.
std::string centralHeader(const std::string& name, const std::string& extra, uint32_t compressed = 10,
                          unsigned volume = 0, uint32_t offset = 0)
{
    // The fixed part comes to 46 bytes: compressed size at 20, name length at 28, extra length at
    // 30, volume at 34, local header offset at 42. Braces in std::string{45, 3} give the two bytes
    // 45 and 3; parentheses would give 45 copies of byte 3.
    std::string h("PK\x01\x02", 4);
    h += std::string{45, 3} + le16(20) + le16(0) + le16(8) + le16(0) + le16(0x21) + le32(0x12345678);
    h += le32(compressed) + le32(10) + le16(unsigned(name.size())) + le16(unsigned(extra.size())) + le16(0);
    h += le16(volume) + le16(0) + le32(0x81A40000u) + le32(offset);
    return h + name + extra;
}

// The directory points at the storage and the storage works on the memory file, so the declaration
// order matters: members are destroyed in reverse, and the destructor closes the storage while the
// memory still exists.
struct Reader {
    CZipMemFile memory;
    CZipStorage storage;
    CZipCentralDir directory;

    explicit Reader(const std::string& bytes)
    {
        memory.Write(bytes.data(), unsigned(bytes.size()));
        storage.Open(memory, 1);
        directory.m_pStorage = &storage;
        directory.Init();
    }
    ~Reader() { storage.Close(true); }
};

}  // namespace

TEST(HeaderRecords, ExtraFieldsAsRead)
{
    // Two leading bytes, four zero bytes, "nm" and a four-byte 5 make the 12 bytes that the last
    // case declares.
    std::string codePage7 = std::string{1, 7} + le32(0) + "nm" + le32(5);
    // The invalid cases each break a length rule: three bytes cannot hold a record's four-byte
    // header; a record declares 10 bytes where 6 follow; a Zip64 record of 8 bytes cannot serve a
    // marked size (8 bytes) and a marked volume (4 bytes).
    struct Case {
        const char* what;
        std::string header;
        bool valid;
    } cases[] = {
        {"plain", centralHeader("a", ""), true},
        {"fragment of 3 bytes", centralHeader("a", "abc"), false},
        {"record longer than the field", centralHeader("a", le16(0x7777) + le16(10) + "123456"), false},
        {"zip64 holds what is marked", centralHeader("a", le16(1) + le16(8) + le64(5000000000ull), 0xFFFFFFFFu), true},
        {"zip64 too short for two values", centralHeader("a", le16(1) + le16(8) + le64(1), 0xFFFFFFFFu, 0xFFFF), false},
        {"code page of a later version", centralHeader("a", le16(0x5A4C) + le16(2) + std::string{2, 0}), true},
        {"code page of one byte", centralHeader("a", le16(0x5A4C) + le16(1) + std::string{1}), false},
        {"code page with name and comment", centralHeader("a", le16(0x5A4C) + le16(12) + codePage7), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reader reader(c.header);
        CZipFileHeader header;
        bool valid = false;
        int cause = causeOf([&] { valid = header.Read(reader.directory, true); });
        // Read may refuse a header by returning false or by throwing; both count as invalid here,
        // so the table does not fix which of them a case uses.
        EXPECT_EQ(valid && cause == -1, c.valid);
        // The 32-bit field holds only the marker, and 5000000000 would not fit in it, so this
        // value can come from nowhere but the Zip64 record.
        if (std::string(c.what) == "zip64 holds what is marked") {
            EXPECT_EQ(header.m_uComprSize, 5000000000ull);
        }
        if (std::string(c.what) == "code page with name and comment") {
            // The header itself stores the name "a"; the name in the record takes its place.
            EXPECT_EQ(header.GetFileName(), "nm");
            EXPECT_EQ(header.m_stringSettings.m_uCommentCodePage, 5u);
            EXPECT_TRUE(header.m_stringSettings.m_bStoreNameInExtraData);
        }
    }
}

// An Info-ZIP Unicode path record (0x7075): version 1, the CRC-32 of the
// stored name, the name in UTF-8. Other tools write one beside a name in a
// DOS or Windows code page; unzip, 7z and bsdtar read it only where it
// describes the stored name and the name is not flagged as UTF-8.
TEST(HeaderRecords, AUnicodePathNamesTheEntryWhereItDescribesTheStoredName)
{
    // A lone byte 0x80 is not valid UTF-8; it is the euro sign in the Windows-1252 code page. The
    // string below spells the same sign in UTF-8.
    const std::string stored("\x80_for_Dollar.txt");
    const std::string euro("\xe2\x82\xac_for_Dollar.txt");
    // The bytes that are checksummed are passed apart from the name, so that a case can build a
    // record whose CRC belongs to some other stored name.
    auto field = [](int version, const std::string& checked, const std::string& name) {
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(checked.data()), uInt(checked.size())));
        const std::string body = std::string(1, char(version)) + le32(crc) + name;
        return le16(0x7075) + le16(unsigned(body.size())) + body;
    };
    std::string flagged = centralHeader(stored, field(1, stored, euro));
    // The general purpose flags stand at offset 8 of a central header, and bit 11 (0x800) marks
    // the name as UTF-8. It is set after building, since centralHeader writes zero flags.
    put16(flagged, 8, 0x800);
    // The literal is split because a hex escape takes in all hex digits that follow, and "abcd"
    // consists of them. One flag byte and four bytes of time make the declared 5.
    const std::string timestamp = le16(0x5455) + le16(5) + std::string("\x01" "abcd", 5);
    const struct {
        const char* what;
        std::string header;
        std::string shown = {};  // empty: the stored name
    } cases[] = {
        {"of the stored name", centralHeader(stored, field(1, stored, euro)), euro},
        {"after another record", centralHeader(stored, timestamp + field(1, stored, euro)), euro},
        {"with a backslash, as a separator", centralHeader("d\\" + stored, field(1, "d\\" + stored, "d\\" + euro)), "d/" + euro},
        {"of other bytes", centralHeader(stored, field(1, "other bytes", euro))},
        {"of a later version", centralHeader(stored, field(2, stored, euro))},
        {"without a name", centralHeader(stored, field(1, stored, ""))},
        {"that is not UTF-8", centralHeader(stored, field(1, stored, "\xff_for_Dollar.txt"))},
        {"beside a name flagged as UTF-8", flagged},
        {"too short for its check", centralHeader(stored, le16(0x7075) + le16(3) + std::string("\x01\0\0", 3))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reader reader(c.header);
        CZipFileHeader header;
        // A Unicode path record that cannot be used is no damage: the header must still be read in
        // each case, and the stored name is then shown.
        ASSERT_TRUE(header.Read(reader.directory, true));
        const CZipString name = header.GetFileName(false);
        EXPECT_EQ(header.GetShownFileName(), c.shown.empty() ? name : CZipString(c.shown));
        uint32_t size = 0;
        // The pointer must be null in exactly the cases that fall back to the stored name, so a
        // caller can tell the two apart without comparing names.
        EXPECT_EQ(header.GetUnicodePath(size) != nullptr, !c.shown.empty());
        // The stored name stays what the entry is written under.
        EXPECT_EQ(name.find(euro), std::string::npos);
    }
}

TEST(HeaderRecords, WrittenCentralHeadersMatchTheirPredictedSize)
{
    CZipMemFile memory;
    CZipStorage storage;
    storage.Open(memory, 2);
    // The expected text is only the start of the extra field: the id and size, and for the code
    // page also its first two data bytes. A compressed size of 0xFFFFFFFF would fit its field but
    // equals the marker, so it too has to move to a Zip64 record.
    struct Case {
        const char* what;
        std::function<void(CZipFileHeader&)> setup;
        std::string expectExtra;  // header id expected in the extra field, empty for none
    } cases[] = {
        {"standard", [](CZipFileHeader&) {}, ""},
        {"compressed size at the marker", [](CZipFileHeader& h) { h.m_uComprSize = 0xFFFFFFFFu; }, le16(1) + le16(8)},
        {"comment code page", [](CZipFileHeader& h) { h.m_stringSettings.m_uCommentCodePage = 5; },
         le16(0x5A4C) + le16(6) + std::string{1, 4}},
        {"AES entry", [](CZipFileHeader& h) { h.m_uEncryptionMethod = encWinZipAes256; }, le16(0x9901) + le16(7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZipFileHeader h;
        h.SetFileName("dir\\name.txt");
        h.SetSystemCompatibility(3);
        c.setup(h);
        // Taken after setup, since the options change the extra field and with it the size; Write
        // must then return the same number.
        uint32_t predicted = h.GetSize();
        // The cases share one storage and are written one after another, so each header is found
        // by its own start position.
        ZIP_FILE_USIZE start = storage.GetPosition();
        EXPECT_EQ(h.Write(&storage), predicted);
        // The flush comes before the memory is read, so that nothing of the header is still
        // waiting in the storage.
        storage.Flush();
        std::string bytes(reinterpret_cast<const char*>(memory.GetData()) + start, predicted);
        // The backslash given to SetFileName is written as a slash. The name takes bytes 46 to 57,
        // which puts the extra field at 58.
        EXPECT_EQ(bytes.substr(46, 12), "dir/name.txt");
        // The casts keep a byte of 0x80 or more from being widened as a negative number where char
        // is signed.
        uint16_t extraLength = uint16_t((unsigned char)bytes[30] | (unsigned char)bytes[31] << 8);
        std::string extra = bytes.substr(58, extraLength);
        if (c.expectExtra.empty()) {
            EXPECT_TRUE(extra.empty());
        } else {
            EXPECT_EQ(extra.substr(0, c.expectExtra.size()), c.expectExtra);
        }
        if (std::string(c.what) == "compressed size at the marker") {
            EXPECT_EQ(bytes.substr(20, 4), std::string(4, '\xFF'));
            EXPECT_EQ(h.m_uVersionNeeded, 45);
        }
    }
    storage.Close(true);
}

TEST(HeaderRecords, LocalHeaderUpdatesAfterTheData)
{
    CZipMemFile memory;
    CZipStorage storage;
    storage.Open(memory, 2);
    struct Case {
        const char* what;
        ZIP_SIZE_TYPE compressed;
        ZIP_SIZE_TYPE uncompressed;
        bool descriptor;
    } cases[] = {{"small", 25, 25, false}, {"grew past 4 GiB", 5000000000ull, 5000000000ull, true}};
    // Only 25 bytes of data are written in both cases; the 5,000,000,000 is merely set in the
    // header, so growth past 4 GiB is tried without writing that much.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZipFileHeader h;
        h.SetFileName("e");
        h.m_uMethod = 0;
        h.SetSystemAttr(0x81A40000u);
        // The sizes known beforehand fit in 32 bits, so the local header is written without Zip64,
        // as the version 20 below shows. Its room is then fixed: a size that outgrows it later
        // cannot be put there.
        h.Local().m_uUncomprSize = h.Local().m_uComprSize = 25;
        h.PrepareData(0, false);
        EXPECT_EQ(h.m_uVersionNeeded, 20);
        ZIP_FILE_USIZE start = storage.GetPosition();
        h.WriteLocal(&storage);
        storage.Write(std::string(25, 'd').data(), 25, false);
        // The CRC and the final sizes are set after the local header is written, so OnNewFileClose
        // has to go back to it.
        h.m_uCrc32 = 0xCAFEBABE;
        h.m_uComprSize = c.compressed;
        h.m_uUncomprSize = c.uncompressed;
        ZIP_FILE_USIZE before = storage.GetPosition();
        h.OnNewFileClose(&storage);
        std::string bytes(reinterpret_cast<const char*>(memory.GetData()), memory.GetLength());
        // The 30 fixed bytes and the one-letter name.
        std::string local = bytes.substr(start, 31);
        EXPECT_EQ(h.IsDataDescriptor(), c.descriptor);
        EXPECT_EQ(local[6] & 8, c.descriptor ? 8 : 0);
        EXPECT_EQ(local.substr(14, 4), le32(0xCAFEBABE));
        // With a descriptor, the CRC is still put into the local header but both sizes there are
        // zero; the descriptor behind the data has the CRC and two 8-byte sizes, 20 bytes without
        // a signature. Otherwise the sizes are corrected in place and the storage does not grow.
        if (c.descriptor) {
            EXPECT_EQ(local.substr(18, 8), std::string(8, '\0'));
            EXPECT_EQ(bytes.substr(before), le32(0xCAFEBABE) + le64(c.compressed) + le64(c.uncompressed));
        } else {
            EXPECT_EQ(local.substr(18, 8), le32(25) + le32(25));
            EXPECT_EQ(bytes.size(), before);
        }
    }
    storage.Close(true);

    // The two headers differ in nothing but the encryption method, so the method alone decides the
    // answer.
    CZipFileHeader traditional;
    traditional.m_uEncryptionMethod = encStandard;
    EXPECT_TRUE(traditional.NeedsDataDescriptor());
    CZipFileHeader aes;
    aes.m_uEncryptionMethod = encWinZipAes128;
    EXPECT_FALSE(aes.NeedsDataDescriptor());
}
