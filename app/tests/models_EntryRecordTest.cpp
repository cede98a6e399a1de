// The entry record: keyed access as the list columns use it, names and kinds
// that follow the full name, byte counts as text, and archiving.
#include "HCEntryRecord.h"
#include "HCTreeModel.h"

#include <QBuffer>
#include <QDataStream>

#include <gtest/gtest.h>

namespace {

TEST(EntryRecordTest, KeyedAccessRoundTripsEveryKey)
{
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1234567890);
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

    HCEntryRecord empty;
    for (const auto& [key, value] : values)
        EXPECT_FALSE(empty.value(key).isValid()) << qPrintable(key);
}

TEST(EntryRecordTest, NameAndKindFollowTheFullNameUntilSetApart)
{
    HCEntryRecord record;
    record.setFullName("/docs/report.txt");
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
    HCEntryRecord dotted;
    dotted.setFullName("/.profile");
    dotted.setExtensionType(false);
    EXPECT_EQ(dotted.fdType(), "");
}

TEST(EntryRecordTest, ByteCountsAsText)
{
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
