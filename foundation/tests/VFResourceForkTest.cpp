/*
 * Checks reading, writing and listing of a file's resource fork through VFResourceFork. The
 * storage cases run once per backend mode: the fixture builds a backend with that mode's limits
 * and an item whose data is "data", and the cases open forks there by path or URL. The later cases
 * set up no backend; they fill the fork of a temporary item and look at single resources or at the
 * current resource file.
 */
#include "FoundationTestSupport.h"
#include "AppleDoubleImage.h"
#include "MacMetadata.h"
#include "VFResourceFork.h"

#include <QDir>

using halcyon::test::readFile;
using halcyon::test::sampleBytes;
using halcyon::test::TempFolder;
using halcyon::test::writeFile;

namespace {

class VFResourceForkStorage : public ::testing::TestWithParam<BackendMode> {
protected:
    ScopedXattrBackend backend{std::make_shared<PosixXattrBackend>(GetParam().limits)};
    TempFolder folder;
    // Initialised after folder, because its path is built from it; members are set up in the order
    // they are declared.
    QString file = toPath(folder.file("item"));
    void SetUp() override { writeFile(folder.file("item"), "data"); }
};

}  // namespace

TEST_P(VFResourceForkStorage, OneMebibyteForkReadsBackByteForByte)
{
    const QByteArray fork = toBytes(sampleBytes(1 << 20, 11, false));
    auto writer = VFResourceFork::resourceForkForWritingAtPath(file);
    ASSERT_TRUE(writer);
    EXPECT_GT(writer->fileReference(), 0);
    ASSERT_TRUE(writer->writeEntireResourceFork(fork));
    // Lets go of the writer first, so the bytes must come back through a second object that opens
    // the fork itself.
    writer.reset();

    auto reader = VFResourceFork::resourceForkForReadingAtPath(file);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->dataForEntireResourceFork(), fork);
    EXPECT_EQ(readFile(folder.file("item")), "data");
}

TEST_P(VFResourceForkStorage, ShorterWriteKeepsTheTailOfTheFork)
{
    const QByteArray old = toBytes(sampleBytes(300, 1, false));
    const QByteArray fresh = toBytes(sampleBytes(100, 2, false));
    // Each write uses a temporary object that ends with its statement, so the second write opens
    // the fork anew.
    ASSERT_TRUE(VFResourceFork::resourceForkForWritingAtPath(file)->writeEntireResourceFork(old));
    ASSERT_TRUE(VFResourceFork::resourceForkForWritingAtPath(file)->writeEntireResourceFork(fresh));
    const auto fork = VFResourceFork::resourceForkForReadingAtPath(file)->dataForEntireResourceFork();
    ASSERT_TRUE(fork);
    // A write covers bytes from the start and does not cut the fork: 0 to 99 come from the new
    // data, 100 to 299 stay from the old.
    EXPECT_EQ(fork->size(), 300);
    EXPECT_EQ(fork->left(100), fresh);
    EXPECT_EQ(fork->mid(100), old.mid(100));
}

TEST_P(VFResourceForkStorage, OpeningRules)
{
    // Reading needs an item with a fork.
    EXPECT_FALSE(VFResourceFork::resourceForkForReadingAtPath(toPath(folder.file("nothing"))));
    EXPECT_FALSE(VFResourceFork::resourceForkForReadingAtPath(file));

    // Writing makes the fork, and the item when its folder exists.
    auto created = VFResourceFork::resourceForkForWritingAtPath(file);
    ASSERT_TRUE(created);
    // A new fork is present but empty: the answer holds zero bytes rather than no value.
    EXPECT_EQ(created->dataForEntireResourceFork(), QByteArray(""));
    EXPECT_FALSE(created->writeEntireResourceFork({}));
    EXPECT_TRUE(VFResourceFork::resourceForkForWritingAtPath(toPath(folder.file("new"))));
    EXPECT_TRUE(QFile::exists(toPath(folder.file("new"))));
    EXPECT_FALSE(VFResourceFork::resourceForkForWritingAtPath(toPath(folder.file("no/such/folder/x"))));
    EXPECT_FALSE(VFResourceFork::resourceForkForWritingAtPath(toPath(folder.file(std::string(1025, 'n')))));

    // A ':' is an ordinary character of a Linux name: the fork stays with it.
    const QString colon = toPath(folder.file("a:b"));
    writeFile(folder.file("a:b"), "");
    ASSERT_TRUE(VFResourceFork::resourceForkForWritingAtURL(QUrl::fromLocalFile(colon))->writeEntireResourceFork("rsrc"));
    EXPECT_EQ(VFResourceFork::resourceForkForReadingAtURL(QUrl::fromLocalFile(colon))->dataForEntireResourceFork(),
              QByteArray("rsrc"));
    // Turning ':' into '/' would have sent the fork to an item b in a folder a.
    EXPECT_FALSE(QFile::exists(toPath(folder.file("a/b"))));
}

INSTANTIATE_TEST_SUITE_P(Backends, VFResourceForkStorage, ::testing::ValuesIn(kBackendModes), backendModeName);

TEST(VFResourceFork, PerResourceChangesAnswerNoAndChangeNothing)
{
    TempFolder folder;
    writeFile(folder.file("item"), "");
    auto fork = VFResourceFork::resourceForkForWritingAtPath(toPath(folder.file("item")));
    ASSERT_TRUE(fork);
    ASSERT_TRUE(fork->writeEntireResourceFork("original"));
    EXPECT_FALSE(fork->addDataTypeId("data", 0x53545220, 128, "name"));
    EXPECT_FALSE(fork->addDataTypeName("data", 0x53545220, "name"));
    EXPECT_FALSE(fork->addStringTypeId("text", 0x53545220, 128, "name"));
    EXPECT_FALSE(fork->dataForTypeId(0x53545220, 128));
    EXPECT_TRUE(fork->stringForTypeNamed(0x53545220, "name").isNull());
    EXPECT_EQ(fork->dataForEntireResourceFork(), QByteArray("original"));
}

// Enumerators, resource records and the icon family, over a fork made on a Mac.
TEST(VFResourceFork, EnumeratesTheCurrentResourceFile)
{
    const std::string fixtures = halcyon::test::fixturesDir();
    const QByteArray image = toBytes(readFile(fixtures + "/stuffit/expected/._testfile.PICT"));
    TempFolder folder;
    const QString path = toPath(folder.file("testfile.PICT"));
    writeFile(folder.file("testfile.PICT"), "");
    // Entry 2 of an AppleDouble file is the resource fork, which is written here as the fork of an
    // otherwise empty item.
    ASSERT_TRUE(VFResourceFork::resourceForkForWritingAtPath(path)->writeEntireResourceFork(
        AppleDouble::findEntry(image, 2).value()));

    auto fork = VFResourceFork::resourceForkForReadingAtPath(path);
    ASSERT_TRUE(fork);
    const QList<quint32> types = fork->everyResourceType();
    ASSERT_EQ(types.size(), 11);
    EXPECT_EQ(fileTypeText(types[0]), "'ICN#'");

    const QList<VFResourceInfo> strings = fork->everyResourceOfType(0x53545220);  // 'STR '
    ASSERT_EQ(strings.size(), 1);
    // Resource IDs are signed 16-bit numbers: -16396 is the bit pattern 0xBFF4.
    EXPECT_EQ(strings[0].resourceId(), -16396);
    EXPECT_EQ(strings[0].data()->size(), 17);
    EXPECT_EQ(strings[0].description(), "type = 'STR ', id = -16396, name = ");

    EXPECT_EQ(VFResourceFork::iconFamilyDataForFile(path)->size(), 41531);
    // The callback's result is passed back. Its cast to quint8 keeps the low byte of the size, so
    // 35 is checked modulo 256.
    EXPECT_EQ(operateOnResourceUsingFunction(fork->fileReference(), 0x76657273, nullptr, 2,  // 'vers'
                                             [](ResourceHandle h) { return quint8(h->size()); }),
              35);
    // Letting go of the fork leaves no current resource file, so a new enumerator finds nothing.
    fork.reset();
    EXPECT_TRUE(ResourceTypeEnumerator().allObjects().isEmpty());
}
