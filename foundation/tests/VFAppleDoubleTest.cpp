/*
 * Checks AppleDouble headers in both directions: header bytes are decoded and applied to an item,
 * and the item's stored metadata is encoded into a header again. Entry 9 carries the Finder
 * information and entry 2 the resource fork. Two byte orders meet here: decoded Finder information
 * has its numbers in host order, while the stored and encoded form is big-endian, so the helpers
 * build host-order values and swap them before storing. The parameterized tests run once for each
 * metadata backend; the plain tests cover damaged headers and Finder information with extra bytes
 * behind it.
 */
#include "AppleDoubleImage.h"
#include "FoundationTestSupport.h"
#include "MacMetadata.h"
#include "VFAppleDouble.h"
#include "VFResourceFork.h"

#include <QtEndian>

using halcyon::test::readFile;
using halcyon::test::TempFolder;
using halcyon::test::writeFile;

namespace {

QByteArray hostFinderInfo(quint32 type, quint32 creator, quint16 flags)
{
    // The type fills bytes 0 to 3, the creator 4 to 7 and the flags 8 and 9; the other 22 bytes
    // stay zero, so whole 32-byte values can be compared.
    QByteArray info(32, '\0');
    qToUnaligned(type, info.data());
    qToUnaligned(creator, info.data() + 4);
    qToUnaligned(flags, info.data() + 8);
    return info;
}

bool setFinderInfo(const QString& path, quint32 type, quint32 creator, quint16 flags)
{
    return MacMetadata::writeFinderInfo(path, VFAppleDouble::finderInfoSwapped(hostFinderInfo(type, creator, flags)));
}

class VFAppleDoubleStorage : public ::testing::TestWithParam<BackendMode> {
protected:
    // Must stay declared before the folder: members are built in order and destroyed in reverse,
    // so the backend is in place before the folder exists and until after it is gone.
    ScopedXattrBackend backend{std::make_shared<PosixXattrBackend>(GetParam().limits)};
    TempFolder folder;
};

}  // namespace

// Sidecars made by another program decode, apply to the originals, and
// encode again to the same Finder information and forks.
TEST_P(VFAppleDoubleStorage, ForeignSidecarsApplyAndEncodeAgain)
{
    const std::string expected = halcyon::test::fixturesDir() + "/stuffit/expected";
    const struct {
        const char* name;
        quint32 type, creator;
        quint16 flags;
        int forkSize;
    } files[] = {
        {"Test Image", 0x627A7920, 0x4D414353, 0x0500, 9134},  // 'bzy ' 'MACS'
        {"Test Text", 0, 0, 0x0100, 332},
        {"testfile.PICT", 0, 0, 0x0500, 44549},
        {"testfile.txt", 0, 0, 0x0100, 332},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const QString sidecar = toPath(expected + "/._" + f.name);
        const QByteArray info = VFAppleDouble::dataForEntryWithIDInHeaderFile(9, sidecar);
        const QByteArray fork = VFAppleDouble::dataForEntryWithIDInHeaderFile(2, sidecar);
        ASSERT_EQ(info.size(), 32);
        // These reads use host order, which works because decoding has already swapped the
        // numbers. The raw sidecar bytes would give reversed values on a little-endian machine.
        EXPECT_EQ(qFromUnaligned<quint32>(info.constData()), f.type);
        EXPECT_EQ(qFromUnaligned<quint32>(info.constData() + 4), f.creator);
        EXPECT_EQ(qFromUnaligned<quint16>(info.constData() + 8), f.flags);
        EXPECT_EQ(fork.size(), f.forkSize);

        const std::string copy = folder.file(f.name);
        const std::string data = readFile(expected + "/" + f.name);
        writeFile(copy, data);
        auto codec = VFAppleDouble::appleDoubleWithFilePath(toPath(copy));
        ASSERT_TRUE(codec);
        ASSERT_TRUE(codec->fixForksWithHeaderFile(sidecar));
        // Applying a sidecar changes metadata only; the data of the copy must stay byte for byte
        // the same.
        EXPECT_EQ(readFile(copy), data);

        const auto header = codec->headerDataForEntryIDs({9, 2});
        ASSERT_TRUE(header);
        // 82 is the fixed part ahead of the fork: 26 bytes up to and including the entry count,
        // two descriptors of 12 bytes, and 32 bytes of Finder information. For a fork of 332 bytes
        // the header is 414 bytes long.
        EXPECT_EQ(header->size(), 82 + f.forkSize);
        EXPECT_EQ(VFAppleDouble::dataForEntryWithIDInHeaderAsData(9, *header), info);
        EXPECT_EQ(VFAppleDouble::dataForEntryWithIDInHeaderAsData(2, *header), fork);
    }
}

TEST_P(VFAppleDoubleStorage, EncodingFollowsTheItemsMetadata)
{
    const QString path = toPath(folder.file("item"));
    writeFile(folder.file("item"), "x");
    auto codec = VFAppleDouble::appleDoubleWithFilePath(path);
    ASSERT_TRUE(codec);
    // An existing item without metadata gives a result that is present but empty. This differs
    // from the missing result expected further down, once the item is gone.
    EXPECT_EQ(codec->headerDataForEntryIDs({9, 2}), QByteArray());

    ASSERT_TRUE(setFinderInfo(path, 0x54455854, 0x74747874, 0));  // 'TEXT' 'ttxt'
    const auto header = codec->headerDataForEntryIDs({9, 2});
    ASSERT_TRUE(header);
    // The first descriptor puts entry 9 at 0x32, which is 26 + 2 * 12 = 50, with length 0x20.
    // Entry 2 follows at 0x52 = 82 with length 0: a requested fork keeps its descriptor even when
    // the item has none.
    QByteArray expected = QByteArray::fromHex("00051607" "00020000" "00000000000000000000000000000000" "0002"
                                              "00000009" "00000032" "00000020"
                                              "00000002" "00000052" "00000000");
    expected += QByteArray("TEXTttxt") + QByteArray(24, '\0');
    EXPECT_EQ(*header, expected);

    // An empty Finder-information entry clears type, creator and flags.
    ASSERT_TRUE(codec->fixForksWithHeaderAsData(AppleDouble::build({{9, {}}})));
    // Cleared information reads back as 32 zero bytes, not as an empty array.
    EXPECT_EQ(MacMetadata::readFinderInfo(path), QByteArray(32, '\0'));

    ::unlink(folder.file("item").c_str());
    // The codec outlives its item, so it has to notice at encoding time that the path no longer
    // leads anywhere.
    EXPECT_FALSE(codec->headerDataForEntryIDs({9, 2}).has_value());
    EXPECT_FALSE(VFAppleDouble::appleDoubleWithFilePath(path));
}

INSTANTIATE_TEST_SUITE_P(Backends, VFAppleDoubleStorage, ::testing::ValuesIn(kBackendModes), backendModeName);

TEST(VFAppleDouble, InvalidBytesReadAsNothingAndApplyAsNo)
{
    TempFolder folder;
    writeFile(folder.file("item"), "");
    const QString path = toPath(folder.file("item"));
    auto codec = VFAppleDouble::appleDoubleWithFilePath(path);
    const QByteArray fork("resource fork bytes");
    const QByteArray good = AppleDouble::build({{9, QByteArray("TEXTttxt").append(24, '\0')}, {2, fork}});

    QByteArray versionOne = good;
    // Byte 5 belongs to the big-endian version field at bytes 4 to 7, so this turns 0x00020000
    // into 0x00010000 and leaves the rest valid.
    versionOne[5] = 1;
    EXPECT_EQ(VFAppleDouble::dataForEntryWithIDInHeaderAsData(9, versionOne), QByteArray());
    EXPECT_FALSE(codec->fixForksWithHeaderAsData(versionOne));

    // A bad Finder-information entry first: nothing after it is applied.
    const QByteArray shortInfo = AppleDouble::build({{9, QByteArray(16, 'i')}, {2, fork}});
    EXPECT_EQ(VFAppleDouble::dataForEntryWithIDInHeaderAsData(9, shortInfo), QByteArray());
    EXPECT_FALSE(codec->fixForksWithHeaderAsData(shortInfo));
    // The fork entry in this header is sound, so finding no fork shows that the refusal came
    // before it was written.
    EXPECT_FALSE(VFResourceFork::resourceForkForReadingAtPath(path));

    // Cut anywhere into the descriptors or data: never read past the bytes.
    for (qsizetype n = 0; n < good.size(); ++n) {
        const QByteArray cut = good.left(n);
        // Even the longest cut, one byte short, must not yield the whole fork, and applying it
        // must answer no.
        EXPECT_NE(VFAppleDouble::dataForEntryWithIDInHeaderAsData(2, cut), fork) << n;
        EXPECT_EQ(codec->fixForksWithHeaderAsData(cut), false) << n;
    }
    QByteArray manyEntries = good;
    // Byte 24 is the high half of the entry count, so 2 becomes 0xFF02 = 65282 entries, whose
    // descriptors would need far more bytes than the header has.
    manyEntries[24] = char(0xFF);
    EXPECT_EQ(VFAppleDouble::dataForEntryWithIDInHeaderAsData(2, manyEntries), QByteArray());

    EXPECT_EQ(VFAppleDouble::dataForEntryWithIDInHeaderAsData(3, good), QByteArray());
    EXPECT_EQ(VFAppleDouble::dataForEntryWithIDInHeaderFile(2, toPath(folder.file("missing"))), QByteArray());
    // The same codec has refused many headers by now and must still accept a good one.
    ASSERT_TRUE(codec->fixForksWithHeaderAsData(good));
    EXPECT_EQ(VFAppleDouble::dataForEntryWithIDInHeaderAsData(2, *codec->headerDataForEntryIDs({9, 2})), fork);
}

// Mac OS X writes a "._" file's Finder information followed by its other
// extended attributes: the 32 bytes apply, and so does the fork after them;
// attributes that are not kept make the answer no.
TEST(VFAppleDouble, FinderInformationFollowedByExtendedAttributesApplies)
{
    TempFolder folder;
    const QByteArray fork("resource fork\n");
    const QByteArray info = VFAppleDouble::finderInfoSwapped(hostFinderInfo(0x54455854, 0x74747874, 0x0100));
    // Builds an entry of 70 bytes: 32 of Finder information, 2 of padding, the 4-byte magic, 30
    // zero bytes and the 2-byte attribute count. A count other than zero adds some attribute data.
    const auto extended = [&](const char* magic, quint16 count) {
        QByteArray entry = info;
        entry.append(2, '\0').append(magic, 4).append(30, '\0');
        AppleDouble::appendBig16(entry, count);
        if (count)
            entry.append("attribute bytes");
        return AppleDouble::build({{9, entry}, {2, fork}});
    };
    // The two answers are separate: with one attribute the call reports no, yet the Finder
    // information and the fork are still written. With the wrong magic nothing is read or written.
    const struct {
        const char* what;
        QByteArray header;
        bool applied, infoRead;
    } cases[] = {
        {"no attributes", extended("ATTR", 0), true, true},
        {"one attribute not kept", extended("ATTR", 1), false, true},
        {"longer without the attribute header", extended("XATR", 0), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(folder.file(c.what), "data");
        const QString path = toPath(folder.file(c.what));
        auto codec = VFAppleDouble::appleDoubleWithFilePath(path);
        ASSERT_TRUE(codec);
        EXPECT_EQ(codec->fixForksWithHeaderAsData(c.header), c.applied);
        const QByteArray read = VFAppleDouble::dataForEntryWithIDInHeaderAsData(9, c.header);
        EXPECT_EQ(read, c.infoRead ? hostFinderInfo(0x54455854, 0x74747874, 0x0100) : QByteArray());
        const auto written = MacMetadata::readFinderInfo(path);
        ASSERT_TRUE(written);
        EXPECT_EQ(*written == info, c.infoRead);
        const auto reader = VFResourceFork::resourceForkForReadingAtPath(path);
        // A missing reader and a reader without data both count as an empty fork here.
        EXPECT_EQ(reader ? reader->dataForEntireResourceFork().value_or(QByteArray()) : QByteArray(), c.infoRead ? fork : QByteArray());
    }
}
