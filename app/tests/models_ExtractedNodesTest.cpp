// The extraction work list: unique keys, the first value of a key kept by
// tryAdd and replaced by set, walked in ascending key order (indexes before
// names) however the keys came.
#include "HCExtractedNodes.h"

#include <QMap>

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ExtractedNodesTest, KeysComeOutInOrderOnceEach)
{
    HCExtractedNodes list;
    EXPECT_TRUE(list.empty());
    const QList<qint64> indexes{7, 3, -10000000, 200000000, 0, 64, -9999999};
    for (qint64 index : indexes)
        EXPECT_TRUE(list.tryAdd(index, QVariantList{QString::number(index)}));
    EXPECT_TRUE(list.tryAdd(QStringLiteral("/b"), QVariantList{"b"}));
    EXPECT_TRUE(list.tryAdd(QStringLiteral("/a"), QVariantList{"a"}));
    // A node met again (selected with its folder) keeps its first place.
    EXPECT_FALSE(list.tryAdd(qint64(3), QVariantList{"again"}));
    EXPECT_FALSE(list.tryAdd(qint64(200000000), QVariantList{"again"}));
    EXPECT_FALSE(list.tryAdd(QStringLiteral("/a"), QVariantList{"again"}));
    list.set(qint64(64), QVariantList{"replaced"});
    list.set(QStringLiteral("/c"), QVariantList{"c"});

    QStringList walked;
    for (const auto& [key, value] : list)
        walked << value.value(0).toString();
    EXPECT_EQ(walked, QStringList({"-10000000", "-9999999", "0", "3", "7", "replaced", "200000000", "a", "b", "c"}));
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(list.at(qint64(7)).value(0).toString(), "7");
    EXPECT_EQ(list.at(QStringLiteral("/b")).value(0).toString(), "b");
    EXPECT_TRUE(list.contains(qint64(-9999999)));
    EXPECT_FALSE(list.contains(qint64(8)));
    EXPECT_THROW(list.at(qint64(8)), std::out_of_range);

    // Handed over whole: the list left behind is empty and takes new keys.
    const HCExtractedNodes taken = std::move(list);
    EXPECT_EQ(taken.size(), 10u);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(list.tryAdd(qint64(3), QVariantList{"new"}));
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(list.contains(qint64(3)));
}

// Names are found by hash, each beside its item's place: the places must
// follow the items through every sort, and names added after a sort (in
// order or not) must be found too, mixed with large and negative indexes.
TEST(ExtractedNodesTest, EveryKeyIsFoundAfterSortsAndLaterAdditions)
{
    HCExtractedNodes list;
    QMap<QString, QString> names;  // the expected walk of the names, in order
    const auto add = [&](const QString& name) {
        EXPECT_TRUE(list.tryAdd(name, QVariantList{name + "!"}));
        names.insert(name, name + "!");
    };
    for (const QString& name : QStringList{"/z", "/a/b", "/a", "/m/\u00e9", "/A", "/a.txt"})
        add(name);
    EXPECT_TRUE(list.tryAdd(qint64(-5), QVariantList{"minus five"}));
    EXPECT_TRUE(list.tryAdd(qint64(1) << 40, QVariantList{"far"}));
    EXPECT_EQ(list.at(QStringLiteral("/a/b")).value(0).toString(), "/a/b!");  // sorts
    add("/zz");  // after the last: stays sorted
    add("/b");   // before it: sorted again when next read
    for (int i = 0; i < 200; ++i)
        add(QStringLiteral("/n/%1").arg((i * 37) % 200));
    list.set(QStringLiteral("/A"), QVariantList{"replaced"});
    names["/A"] = "replaced";
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        EXPECT_EQ(list.at(it.key()).value(0).toString(), it.value()) << it.key().toStdString();
    EXPECT_EQ(list.at(qint64(1) << 40).value(0).toString(), "far");
    EXPECT_THROW(list.at(QStringLiteral("/missing")), std::out_of_range);

    QStringList walked;
    for (const auto& [key, value] : list)
        if (std::holds_alternative<QString>(key))
            walked << value.value(0).toString();
    EXPECT_EQ(walked, names.values());
    EXPECT_EQ(list.size(), std::size_t(names.size()) + 2);
}

// Entries held by value come out in index order with their own paths (below
// the entry folder or not), share the keys of the items, and go with the
// list when it is handed over.
TEST(ExtractedNodesTest, EntriesComeOutInIndexOrderWithTheirPaths)
{
    HCExtractedNodes list;
    list.setEntryFolder("/d");
    const QList<std::pair<qint64, QString>> added{{9, "/d/nine"},   {-2, "/dx/implied"},     {4, ""},
                                                  {5, "/d"},        {200000000, "/d/far"}, {0, "/d/zero/é"}};
    for (const auto& [index, path] : added) {
        HCExtractedEntry entry;
        entry.index = index;
        entry.partner = index + 1;
        EXPECT_TRUE(list.tryAddEntry(entry, path));
    }
    HCExtractedEntry again;
    again.index = 4;
    EXPECT_FALSE(list.tryAddEntry(again, u"/d/again"));
    EXPECT_FALSE(list.tryAdd(qint64(9), QVariantList{"/d/item"}));
    list.set(qint64(9), QVariantList{"/d/item"});
    EXPECT_TRUE(list.tryAdd(QStringLiteral("/n"), QVariantList{"/d/named"}));

    QList<std::pair<qint64, QString>> walked;
    for (const HCExtractedEntry& entry : list.entries()) {
        walked.append({entry.index, list.pathOf(entry)});
        EXPECT_EQ(entry.partner, entry.index + 1);
    }
    EXPECT_EQ(walked, (QList<std::pair<qint64, QString>>{{-2, "/dx/implied"},
                                                         {0, "/d/zero/é"},
                                                         {4, ""},
                                                         {5, "/d"},
                                                         {9, "/d/nine"},
                                                         {200000000, "/d/far"}}));
    EXPECT_EQ(list.size(), 7u);
    EXPECT_TRUE(list.contains(qint64(200000000)));
    EXPECT_EQ(list.paths(), QStringList({"/dx/implied", "/d/zero/é", "", "/d", "/d/nine", "/d/far", "/d/named"}));

    const HCExtractedNodes taken = std::move(list);
    EXPECT_EQ(taken.entries().size(), 6u);
    EXPECT_EQ(taken.pathOf(taken.entries().back()), "/d/far");
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(list.entries().empty());
    HCExtractedEntry fresh;
    fresh.index = 9;
    EXPECT_TRUE(list.tryAddEntry(fresh, u"/d/new"));
}
