// The entry record: keyed access as the list columns use it, names and kinds
// that follow the full name, byte counts as text, and archiving.
#include "HCEntryRecord.h"
#include "HCTreeModel.h"

#include "VFNodeAllocator.h"

#include <QBuffer>
#include <QDataStream>

#include <malloc.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Exercises one record type through two interfaces, keyed value() and setValue() with variants and
// the typed setters and getters. The full name comes first: the name is its last part until
// setName() overrides it, and setExtensionType() takes the kind from the extension at the moment
// it is called. The size text likewise appears only after its own call. Later tests measure what a
// record costs in memory and send a small tree through a data stream, with the decoder registered
// beforehand.
TEST(EntryRecordTest, KeyedAccessRoundTripsEveryKey)
{
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1234567890);
    // Similar keys get different numbers: 300 under HCResForkSizeNumberKey and 301 under the
    // literal ResForkSizeNumber must both survive, which proves them separate. 5000000000 does not
    // fit 32 bits, and the index is negative to check the sign. HCNameKey is left out because the
    // name must come from the full name.
    const QList<QPair<QString, QVariant>> values{
        {HCFullNameKey, "/a/b.txt"},
        {HCLeafKey, true},
        {HCIndexKey, qlonglong(-10000000)},
        {HCIndexOfResForkKey, qlonglong(7)},
        {HCResForkNameKey, "._b.txt"},
        {HCResForkSizeNumberKey, qulonglong(300)},
        {QStringLiteral("ResForkSizeNumber"), qulonglong(301)},
        {HCResForkPackedNumberKey, qulonglong(302)},
        {HCSizeNumberKey, qulonglong(5000000000ULL)},
        {HCPackedNumberKey, qulonglong(1024)},
        {HCInvisibleKey, true},
        {HCInvisibleCountKey, qlonglong(3)},
        {HCModifDateKey, date},
        {HCCreatDateKey, date.addSecs(-5)},
        {HCAccessDateKey, date.addSecs(5)},
        {HCArchvDateKey, date.addSecs(10)},
        {HCFDTypeKey, "'TEXT'"},
        {HCEncryptedKey, true},
        {HCCommentKey, "a comment"},
        {HCAttributesKey, "-rw-r--r--"},
        {HCFinderFlagsKey, QVariant::fromValue(quint16(0x4000))},
        {HCKindKey, "Plain text"},
        {QStringLiteral("FullNameInTar"), "./a/b.txt"},
        {HCCommandIDKey, qlonglong(42)},
    };
    HCEntryRecord record;
    for (const auto& [key, value] : values)
        EXPECT_TRUE(record.setValue(key, value)) << qPrintable(key);
    for (const auto& [key, value] : values)
        EXPECT_EQ(record.value(key), value) << qPrintable(key);
    EXPECT_EQ(record.value(HCNameKey).toString(), "b.txt");
    EXPECT_EQ(record.value(HCArchvDateKey), date.addSecs(10));
    EXPECT_FALSE(record.setValue("HCNoSuchKey", 1));

    // Display texts follow the numbers once a size pass has set them.
    EXPECT_FALSE(record.value(HCSizeKey).isValid());
    record.setSizeText();
    EXPECT_EQ(record.value(HCSizeKey).toString(), "4.7 GB");

    // An invalid value removes the key.
    record.setValue(HCCommentKey, QVariant());
    record.setValue(HCModifDateKey, QVariant());
    EXPECT_FALSE(record.value(HCCommentKey).isValid());
    EXPECT_FALSE(record.value(HCModifDateKey).isValid());

    // A fresh record answers each key with an invalid variant, so unset stays distinct from false,
    // 0 and an empty text.
    HCEntryRecord empty;
    for (const auto& [key, value] : values)
        EXPECT_FALSE(empty.value(key).isValid()) << qPrintable(key);
}

TEST(EntryRecordTest, NameAndKindFollowTheFullNameUntilSetApart)
{
    HCEntryRecord record;
    record.setFullName("/docs/report.txt");
    // True gives the extension plus Locked, false the bare extension. The name is read during this
    // call, so it has to follow setFullName().
    record.setExtensionType(true);
    EXPECT_EQ(record.name(), "report.txt");
    EXPECT_EQ(record.fdType(), "txtLocked");

    // A rename sets the name first; the kind stays what the listing made it.
    record.setName("summary.pdf");
    EXPECT_EQ(record.name(), "summary.pdf");
    EXPECT_EQ(record.fullName(), "/docs/report.txt");
    EXPECT_EQ(record.fdType(), "txtLocked");
    record.setFullName("/docs/summary.pdf");
    EXPECT_EQ(record.name(), "summary.pdf");

    // Moving the parent keeps the name.
    record.setFullName("/archive/summary.pdf");
    EXPECT_EQ(record.name(), "summary.pdf");

    HCEntryRecord root;
    root.setFullName("/");
    EXPECT_EQ(root.name(), "/");
    // A dot that starts the name begins no extension, so .profile has an empty kind.
    HCEntryRecord dotted;
    dotted.setFullName("/.profile");
    dotted.setExtensionType(false);
    EXPECT_EQ(dotted.fdType(), "");
}

TEST(EntryRecordTest, FullNamesKeepTheirTextInEveryScript)
{
    // The two halves of a surrogate pair, used apart. Neither is valid UTF-16 alone and a trip
    // through UTF-8 would lose it, so the record has to keep such units as they are.
    const QChar loneHigh(char16_t(0xD83D));
    const QChar loneLow(char16_t(0xDE00));
    struct Case {
        const char* what;
        QString fullName;
        QString name;
        QString extension;
    };
    const QList<Case> cases{
        {"ASCII", "/project/module_7/source_file.txt", "source_file.txt", "txt"},
        {"Latin", QString::fromUtf8("/Übersicht/café crème.pdf"), QString::fromUtf8("café crème.pdf"), "pdf"},
        {"CJK", QString::fromUtf8("/文件夹/报告.文本"), QString::fromUtf8("报告.文本"), QString::fromUtf8("文本")},
        {"emoji", QString::fromUtf8("/a/😀 party.png"), QString::fromUtf8("😀 party.png"), "png"},
        {"lone surrogates", QString("/s/x") + loneHigh + "y" + loneLow + ".z" + loneLow,
         QString("x") + loneHigh + "y" + loneLow + ".z" + loneLow, QString("z") + loneLow},
        {"the root", "/", "/", ""},
        {"empty", "", "", ""},
        {"no folder", "plain", "plain", ""},
    };
    // Shared by all cases, so each copy lands on the text left before it. Its 35 characters exceed
    // the 33 of the first name; a copy that did not shorten it would leave a tail.
    QString buffer = QStringLiteral("something long that the copy reuses");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HCEntryRecord record;
        record.setFullName(c.fullName);
        record.setExtensionType(false);
        EXPECT_EQ(record.fullName(), c.fullName);
        // The equality above treats null and empty alike, so this line is what tells a name set to
        // empty from one never set.
        EXPECT_FALSE(record.fullName().isNull());
        EXPECT_TRUE(record.fullNameView() == c.fullName);
        EXPECT_EQ(record.value(HCFullNameKey).toString(), c.fullName);
        EXPECT_EQ(record.name(), c.name);
        EXPECT_TRUE(record.nameView() == c.name);
        EXPECT_EQ(record.fdType(), c.extension);
        record.copyFullNameTo(buffer);
        EXPECT_EQ(buffer, c.fullName);

        // A copy has its own block; a new full name of the other width
        // replaces the text whole.
        const std::unique_ptr<VFNodeContent> copy = record.clone();
        // β lies outside Latin-1 and forces the wide form on a name that was ASCII; the assignment
        // after it takes such a name back to the narrow one. The clone must show neither change.
        record.setFullName(QString::fromUtf8("/β/") + c.name);
        EXPECT_EQ(static_cast<HCEntryRecord*>(copy.get())->fullName(), c.fullName);
        record.setFullName(QStringLiteral("/plain/") + c.name);
        EXPECT_EQ(record.fullName(), QStringLiteral("/plain/") + c.name);
        record.setFullName(c.fullName);
        EXPECT_EQ(record.fullName(), c.fullName);

        // The stored tar path, with or without its "/", is not kept twice
        // and reads back byte for byte.
        if (c.fullName.size() > 1 && c.fullName.startsWith(u'/')) {
            // For /a/x the three spellings are a/x, a/x/ and ./a/x. In the surrogate case the
            // UTF-8 bytes cannot give the full name back, so the stored path has to be kept in its
            // own right.
            for (const QByteArray& stored : {c.fullName.mid(1).toUtf8(), c.fullName.mid(1).toUtf8() + '/',
                                             "./" + c.fullName.mid(1).toUtf8()}) {
                record.setFullNameInTar(stored);
                EXPECT_EQ(record.fullNameInTar(), stored);
            }
        }
    }

    HCEntryRecord unnamed;
    EXPECT_TRUE(unnamed.fullName().isNull());
    EXPECT_TRUE(unnamed.fullNameView().isNull());
    EXPECT_FALSE(unnamed.hasName());
    EXPECT_FALSE(unnamed.value(HCFullNameKey).isValid());
    // An unset name clears the target too: the buffer held the last case's text and ends up null.
    unnamed.copyFullNameTo(buffer);
    EXPECT_TRUE(buffer.isNull());
}

// The bytes a tree holds per entry for its records and their names: the
// heap's and the slabs', as the process sees them.
TEST(EntryRecordTest, RecordAndNameStayWithinTheirShare)
{
    constexpr int kCount = 300000;
    // Reserved before the first measurement, so the pointer array belongs to the baseline and is
    // not charged to the entries.
    std::vector<std::unique_ptr<HCEntryRecord>> records;
    records.reserve(kCount);
    // uordblks counts heap blocks in use and hblkhd the large ones that malloc maps separately;
    // the slabs come from the allocator's own count. Without one of them, memory could move there
    // unseen.
    auto held = [] {
        const struct mallinfo2 heap = mallinfo2();
        return qint64(heap.uordblks + heap.hblkhd + VFNodeAllocator::mappedBytes());
    };
    QString fullName;
    const qint64 before = held();
    for (int i = 0; i < kCount; ++i) {
        // As a tar listing makes them: 45-character ASCII paths.
        fullName = QStringLiteral("/project-%1/module_%2/source_file_%3.txt")
                       .arg(i / 10000)
                       .arg((i / 100) % 100, 2, 10, QLatin1Char('0'))
                       .arg(i, 7, 10, QLatin1Char('0'));
        auto record = std::make_unique<HCEntryRecord>();
        record->setFullName(fullName);
        // This equals the full name without its slash, so it can be derived. A second copy of some
        // 44 bytes per entry would break the limit below.
        record->setFullNameInTar(fullName.mid(1).toUtf8());
        record->setLeaf(true);
        record->setModificationTime(1700000000 + i);
        record->setSizeNumber(quint64(i));
        record->setMode(0644);
        record->setIndex(i);
        record->setIndexOfResFork(-1);
        record->setInvisibleCount(0);
        record->setInvisible(false);
        record->setExtensionType(false);
        records.push_back(std::move(record));
    }
    const double perEntry = double(held() - before) / kCount;
    // 64 bytes of record and 4 + 45 of name, in 8-byte steps: 120, and
    // what the last slabs of the two pools leave unused (at most a slab and
    // a first slab each, with what earlier tests left in them).
    const double slack = 2.0 * double(VFNodeAllocator::kSlabSize + VFNodeAllocator::kFirstSlabSize) / kCount;
    // The name block of 4 + 45 = 49 bytes rounds up to 56, and 64 + 56 = 120. The sum has no term
    // for a separate kind text or tar path, so neither may cost an allocation per entry.
    EXPECT_LE(perEntry, 120.0 + slack);
    EXPECT_EQ(records.back()->fullNameInTar(), "project-29/module_99/source_file_0299999.txt");
}

TEST(EntryRecordTest, ByteCountsAsText)
{
    // The unit is chosen before the value is rounded: 1048575 is below 1024 × 1024, so it stays in
    // KB and 1023.999 prints as 1024.0. The largest number, just under 2^64, divided by 2^60
    // rounds to 16.0 EB.
    const QList<QPair<quint64, QString>> cases{
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {5000000000ULL, "4.7 GB"},
        // Sizes a damaged header claims read in a unit of their own.
        {1ULL << 40, "1.0 TB"},
        {3ULL << 50, "3.0 PB"},
        {~0ULL, "16.0 EB"},
    };
    for (const auto& [size, text] : cases)
        EXPECT_EQ(HCTreeModel::stringForSize(size), text) << size;
}

TEST(EntryRecordTest, ArchivedTreeReadsBackWithItsRecords)
{
    HCEntryRecord::registerDecoder();
    auto rootRecord = std::make_unique<HCEntryRecord>();
    rootRecord->setFullName("/");
    rootRecord->setLeaf(false);
    VFNodePtr root = VFNode::treeNodeWithContent(std::move(rootRecord));
    auto childRecord = std::make_unique<HCEntryRecord>();
    childRecord->setFullName("/a.c");
    // The name now differs from the end of the full name. A reader that derived it again would
    // yield a.c, so the archive has to carry it apart.
    childRecord->setName("renamed.c");
    childRecord->setExtensionType(false);
    childRecord->setModificationTime(1170000000);
    childRecord->setSizeNumber(77);
    childRecord->setComment("note");
    root->addChild(VFNode::treeNodeWithContent(std::move(childRecord)));

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        root->encodeWithCoder(out);
    }
    QDataStream in(bytes);
    VFNodePtr copy = VFNode::initWithCoder(in);
    ASSERT_TRUE(copy);
    const HCEntryRecord* child = HCRecord(copy->childAtIndex(0));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->fullName(), "/a.c");
    EXPECT_EQ(child->name(), "renamed.c");
    EXPECT_EQ(child->fdType(), "c");
    EXPECT_EQ(child->modificationTime(), 1170000000);
    EXPECT_EQ(child->sizeNumber(), 77u);
    EXPECT_EQ(child->comment(), "note");
}

}  // namespace
