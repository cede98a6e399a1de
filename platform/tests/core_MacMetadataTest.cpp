/*
 * Checks where resource forks and Finder information are kept, in extended attributes or in an
 * AppleDouble sidecar file, and that they read back the same from either. ScopedXattrBackend
 * replaces the attribute backend for as long as it lives, so the parameterized tests run the same
 * steps with the file system as it is, with attributes refused and with a size limit. The
 * remaining tests choose a backend themselves, to force a move between the two places, to meet
 * files that are not sidecars, or to measure how much is read.
 */
#include "AppleDoubleImage.h"
#include "ExtendedAttributes.h"
#include "MacMetadata.h"
#include "TestSupport.h"

#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using halcyon::test::readFile;
using halcyon::test::sampleBytes;
using halcyon::test::TempFolder;
using halcyon::test::writeFile;

namespace {

QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Builds the 32 bytes of Finder information: 8 of type and creator, 2 of flags with the high byte
// first, and 22 zeros. Flags of 0x4100 become the bytes 0x41 and 0x00. The text must have at least
// 8 characters, since that many are read from it.
QByteArray finderInfo(const char* typeCreator, quint16 flags)
{
    QByteArray info(typeCreator, 8);
    info.append(char(flags >> 8)).append(char(flags));
    info.append(22, '\0');
    return info;
}

// Passing no buffer asks only whether the attribute exists. Any error counts as absent, including
// a backend that refuses attributes altogether.
bool hasAttribute(const QString& path, const char* name)
{
    return ExtendedAttributes::backend()->get(path, name, nullptr) == 0;
}

// Reads the sidecar file directly, so that a test sees where a value lies and not merely that it
// can be read. No file and no such entry give the same empty answer.
std::optional<QByteArray> sidecarEntry(const QString& path, quint32 id)
{
    QFile file(MacMetadata::sidecarPath(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return AppleDouble::findEntry(file.readAll(), id);
}

struct Mode {
    const char* name;
    PosixXattrBackend::Limits limits;
};

class MacMetadataStorage : public ::testing::TestWithParam<Mode> {
protected:
    // The order of the members matters: the backend is declared first, so it is in place before
    // the others and is removed last, and the path below is built from the folder.
    ScopedXattrBackend backend{std::make_shared<PosixXattrBackend>(GetParam().limits)};
    TempFolder folder;
    QString file = QString::fromStdString(folder.file("item"));
    void SetUp() override { writeFile(folder.file("item"), "data fork"); }
};

}  // namespace

// Each size is stored in exactly one place, and reads back whole.
TEST_P(MacMetadataStorage, ForksOfEverySizeReadBackFromExactlyOnePlace)
{
    // The same file takes the sizes in turn. 5000 bytes and 1 MiB are beyond the 4096 of the third
    // mode, so the fork has to change places, and the final 12 bytes would expose a longer copy
    // left behind.
    for (qsizetype size : {300, 5000, 1 << 20, 12}) {
        const QByteArray fork = bytes(sampleBytes(size_t(size), uint32_t(size), false));
        ASSERT_TRUE(MacMetadata::writeResourceFork(file, fork)) << size;
        EXPECT_EQ(MacMetadata::readResourceFork(file), fork) << size;
        // Comparing the two answers for inequality is an exclusive or: it fails when the fork is
        // in both places and also when it is in neither.
        EXPECT_NE(hasAttribute(file, MacMetadata::kResourceForkAttribute),
                  sidecarEntry(file, AppleDouble::kResourceForkID).has_value()) << size;
    }
    EXPECT_EQ(readFile(folder.file("item")), "data fork");
}

TEST_P(MacMetadataStorage, FinderInfoRoundTripsAndClearingRemovesIt)
{
    // A file without Finder information reads as 32 zeros, while a file that does not exist gives
    // no value at all, as the last line of this test checks.
    EXPECT_EQ(MacMetadata::readFinderInfo(file), QByteArray(32, '\0'));
    const QByteArray info = finderInfo("TEXTttxt", 0x4100);
    ASSERT_TRUE(MacMetadata::writeFinderInfo(file, info));
    EXPECT_EQ(MacMetadata::readFinderInfo(file), info);

    // Writing 32 zeros is how the information is cleared, so neither an attribute nor an otherwise
    // empty sidecar may remain.
    ASSERT_TRUE(MacMetadata::writeFinderInfo(file, QByteArray(32, '\0')));
    EXPECT_EQ(MacMetadata::readFinderInfo(file), QByteArray(32, '\0'));
    EXPECT_FALSE(hasAttribute(file, MacMetadata::kFinderInfoAttribute));
    EXPECT_FALSE(QFile::exists(MacMetadata::sidecarPath(file)));
    EXPECT_FALSE(MacMetadata::readFinderInfo(file + "-missing").has_value());
}

// Read from the folder the item is in, or from the item open itself, the
// attribute answers as it does by path, whatever its size, and a link's
// target is never read.
TEST_P(MacMetadataStorage, AttributesReadFromTheFolderAnswerAsByPath)
{
    const int dir = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_NE(dir, -1);
    // The item is reached in two ways: by name within the open folder, and through its own
    // descriptor with an empty name.
    const int opened = ::open(folder.file("item").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(opened, -1);
    auto xattrs = ExtendedAttributes::backend();
    // The sizes include an empty value, which is not the same as a missing one, and both sides of
    // 256.
    for (qsizetype size : {0, 32, 255, 256, 300, 3000}) {
        const QByteArray value = bytes(sampleBytes(size_t(size), uint32_t(size) + 1, false));
        // Storing may fail under some of the modes. The reads must then still agree with each
        // other, on the error or on an older value, and only a successful store is compared with
        // what was written.
        const int stored = xattrs->set(file, "user.halcyon.test", value);
        // The dash differs from an empty value, so a read that leaves its buffer alone can be told
        // from one that returns nothing.
        QByteArray byPath("-");
        QByteArray fromFolder("-");
        const int pathError = xattrs->get(file, "user.halcyon.test", &byPath);
        EXPECT_EQ(xattrs->getAt(dir, "item", file, "user.halcyon.test", &fromFolder), pathError) << size;
        EXPECT_EQ(fromFolder, byPath) << size;
        QByteArray fromFile("-");
        EXPECT_EQ(xattrs->getAt(opened, "", file, "user.halcyon.test", &fromFile), pathError) << size;
        EXPECT_EQ(fromFile, byPath) << size;
        if (stored == 0) {
            EXPECT_EQ(fromFolder, value) << size;
        }
    }
    const QByteArray info = finderInfo("TEXTttxt", 0x4100);
    ASSERT_TRUE(MacMetadata::writeFinderInfo(file, info));
    EXPECT_EQ(MacMetadata::readFinderInfoAttributeAt(dir, "item", file), MacMetadata::readFinderInfoAttribute(file));
    EXPECT_EQ(MacMetadata::readFinderInfoAttributeAt(opened, "", file), MacMetadata::readFinderInfoAttribute(file));
    ASSERT_EQ(::symlink("item", folder.file("link").c_str()), 0);
    const QString link = QString::fromStdString(folder.file("link"));
    EXPECT_EQ(MacMetadata::readFinderInfoAttributeAt(dir, "link", link), MacMetadata::readFinderInfoAttribute(link));
    // The link points to the item whose information was just written, so getting that information
    // back would mean that the link had been followed.
    EXPECT_NE(MacMetadata::readFinderInfoAttributeAt(dir, "link", link), std::optional<QByteArray>(info));
    EXPECT_EQ(MacMetadata::readFinderInfoAttributeAt(dir, "missing", file + "-missing"),
              MacMetadata::readFinderInfoAttribute(file + "-missing"));
    ::close(opened);
    ::close(dir);
}

TEST_P(MacMetadataStorage, ForkAndFinderInfoShareASidecarWithoutLosingEachOther)
{
    // At 1 MiB the fork is too large for the mode with the 4096 limit, and where attributes are
    // refused both values have to share the sidecar.
    const QByteArray fork = bytes(sampleBytes(1 << 20, 7, false));
    const QByteArray info = finderInfo("APPLMACS", 0x0400);
    ASSERT_TRUE(MacMetadata::writeFinderInfo(file, info));
    ASSERT_TRUE(MacMetadata::writeResourceFork(file, fork));
    // Rewrites only the Finder information, with another creator and no flags; the fork stored
    // beside it has to survive.
    ASSERT_TRUE(MacMetadata::writeFinderInfo(file, finderInfo("APPLMACT", 0)));
    EXPECT_EQ(MacMetadata::readResourceFork(file), fork);
    EXPECT_EQ(MacMetadata::readFinderInfo(file), finderInfo("APPLMACT", 0));
}

// The names become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, MacMetadataStorage,
                         ::testing::Values(Mode{"ThisFileSystem", {}}, Mode{"NoUserAttributes", {false, -1}},
                                           Mode{"AttributesUpTo4KiB", {true, 4096}}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Attributes kept in memory, so that moving a fork between attribute and
// sidecar can be watched whatever the machine's file system allows.
class MemoryXattrBackend : public XattrBackend {
public:
    explicit MemoryXattrBackend(qint64 limit) : m_limit(limit) {}
    int get(const QString& path, const char* name, QByteArray* value) const override
    {
        // Values are kept under the path and the attribute's name joined by a bar, so a link and
        // its target, or a renamed file, count as different items.
        const auto it = m_values.find(path + u'|' + QLatin1String(name));
        if (it == m_values.end())
            return ENODATA;
        if (value)
            *value = *it;
        return 0;
    }
    int set(const QString& path, const char* name, const QByteArray& value) override
    {
        // A value of exactly the limit still fits. A refused one leaves the older value in place,
        // so it is up to the caller to remove it, which the last test step with this backend
        // relies on.
        if (value.size() > m_limit)
            return ENOSPC;
        m_values.insert(path + u'|' + QLatin1String(name), value);
        return 0;
    }
    int remove(const QString& path, const char* name) override
    {
        return m_values.remove(path + u'|' + QLatin1String(name)) ? 0 : ENODATA;
    }

private:
    qint64 m_limit;
    QHash<QString, QByteArray> m_values;
};

}  // namespace

TEST(MacMetadata, WritingOneKindRemovesTheStaleCopyOfTheOther)
{
    TempFolder folder;
    const QString file = QString::fromStdString(folder.file("item"));
    writeFile(folder.file("item"), "x");
    const QByteArray small = bytes(sampleBytes(300, 1, false));
    const QByteArray large = bytes(sampleBytes(3000, 2, false));
    {
        // Attributes are refused within this block only, which forces the small fork into a
        // sidecar before the backend in memory takes over.
        ScopedXattrBackend none(std::make_shared<PosixXattrBackend>(PosixXattrBackend::Limits{false, -1}));
        ASSERT_TRUE(MacMetadata::writeResourceFork(file, small));
    }
    // The limit of 1000 lies between the two forks: 300 bytes fit into an attribute and 3000 do
    // not.
    ScopedXattrBackend memory(std::make_shared<MemoryXattrBackend>(1000));

    // With a copy in each place, as another program may leave them, the
    // attribute is the one read.
    ASSERT_EQ(ExtendedAttributes::backend()->set(file, MacMetadata::kResourceForkAttribute, "attribute"), 0);
    EXPECT_EQ(MacMetadata::readResourceFork(file), QByteArray("attribute"));
    EXPECT_EQ(sidecarEntry(file, AppleDouble::kResourceForkID), small);

    // The sidecar's fork moves into the attribute; the emptied sidecar goes.
    ASSERT_TRUE(MacMetadata::writeResourceFork(file, small));
    EXPECT_TRUE(hasAttribute(file, MacMetadata::kResourceForkAttribute));
    EXPECT_FALSE(QFile::exists(MacMetadata::sidecarPath(file)));

    // Too large for the attribute: it moves to the sidecar, and the smaller
    // attribute no longer shadows it.
    ASSERT_TRUE(MacMetadata::writeResourceFork(file, large));
    EXPECT_FALSE(hasAttribute(file, MacMetadata::kResourceForkAttribute));
    EXPECT_EQ(MacMetadata::readResourceFork(file), large);
}

TEST(MacMetadata, ForeignFilesAndLinksNamedLikeSidecarsAreLeftAlone)
{
    TempFolder folder;
    ScopedXattrBackend none(std::make_shared<PosixXattrBackend>(PosixXattrBackend::Limits{false, -1}));
    writeFile(folder.file("plain"), "x");
    // This has the name a sidecar of "plain" would have, but not its format. With attributes
    // refused there is no other place for the fork, so the write has to fail rather than replace
    // the text.
    writeFile(folder.file("._plain"), "notes of the user");
    const QString plain = QString::fromStdString(folder.file("plain"));
    EXPECT_FALSE(MacMetadata::hasResourceFork(plain));
    EXPECT_FALSE(MacMetadata::writeResourceFork(plain, "fork"));
    EXPECT_EQ(readFile(folder.file("._plain")), "notes of the user");

    // A sidecar that is a link, as an archive could plant one, is not followed.
    writeFile(folder.file("linked"), "x");
    const std::string elsewhere = folder.file("elsewhere");
    // The target is a well-formed sidecar with a fork in it, so only its being reached through a
    // link can explain why nothing is read.
    const QByteArray image = AppleDouble::build({{AppleDouble::kResourceForkID, "secret"}});
    writeFile(elsewhere, image.toStdString());
    ASSERT_EQ(::symlink(elsewhere.c_str(), folder.file("._linked").c_str()), 0);
    const QString linked = QString::fromStdString(folder.file("linked"));
    EXPECT_FALSE(MacMetadata::readResourceFork(linked).has_value());
    EXPECT_FALSE(MacMetadata::writeResourceFork(linked, "fork"));
    EXPECT_EQ(bytes(readFile(elsewhere)), image);
}

namespace {
// Bytes this process has read through system calls so far.
qint64 bytesReadSoFar()
{
    // The rchar counter includes reads served from the cache, so a fork read from there would show
    // up as well. The result is -1 where the counter is not available.
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}
}  // namespace

// A sidecar whose header claims a fork of a gigabyte, as a volume or an
// archive can hold one in a few bytes: its Finder information and the
// fork's size are read without reading the fork; a header whose entries
// reach past the file's end is foreign.
TEST(MacMetadata, ALookAtOneEntryReadsThatEntryNotTheWholeSidecar)
{
    TempFolder folder;
    ScopedXattrBackend none(std::make_shared<PosixXattrBackend>(PosixXattrBackend::Limits{false, -1}));
    const qint64 forkLength = qint64(1) << 30;
    const QByteArray head = AppleDouble::build({{AppleDouble::kFinderInfoID, finderInfo("TEXTttxt", 0x4000)},
                                                {AppleDouble::kResourceForkID, "tail"}});
    // Drops the four bytes of "tail", so that the fork's data would begin exactly at the end of
    // what is written.
    QByteArray header = head.left(head.size() - 4);
    // Skips the header and the first descriptor, then the id and the offset of the second, to
    // reach the fork's length. The bytes 40 00 00 00 are 1 << 30 with the high byte first, and the
    // explicit 4 is needed because the literal contains zeros.
    header.replace(AppleDouble::kHeaderSize + AppleDouble::kDescriptorSize + 8, 4, QByteArray("\x40\x00\x00\x00", 4));
    writeFile(folder.file("big"), "x");
    writeFile(folder.file("._big"), header.toStdString());
    const QString big = QString::fromStdString(folder.file("big"));
    // Extends the file to the claimed size without writing the gigabyte; the added part reads as
    // zeros.
    ASSERT_EQ(::truncate(folder.file("._big").c_str(), off_t(header.size() + forkLength)), 0);

    const qint64 before = bytesReadSoFar();
    ASSERT_GE(before, 0);
    EXPECT_EQ(MacMetadata::readFinderInfo(big), finderInfo("TEXTttxt", 0x4000));
    EXPECT_EQ(MacMetadata::resourceForkSize(big), forkLength);
    // The counter also takes in its own reading of /proc, so the bound is 1 MiB and not the exact
    // size of the entries, still far below the gigabyte of the fork.
    EXPECT_LT(bytesReadSoFar() - before, 1 << 20);

    // Cut a byte short of its claim: foreign, so nothing is read from it.
    ASSERT_EQ(::truncate(folder.file("._big").c_str(), off_t(header.size() + forkLength - 1)), 0);
    // The Finder information is still whole in the file, yet it reads as if never set: one entry
    // that reaches too far disqualifies the whole sidecar.
    EXPECT_EQ(MacMetadata::readFinderInfo(big), QByteArray(32, '\0'));
    EXPECT_EQ(MacMetadata::resourceForkSize(big), 0);
    EXPECT_FALSE(MacMetadata::readResourceFork(big).has_value());
}
