/*
 * Feeds hand-built resource forks, and one real one, to the parser. The helpers write big-endian
 * fields into a zeroed buffer to make a minimal valid fork, and the damage tests then change
 * single fields or cut it short. Errors in the structure must make parse fail as a whole, while a
 * bad data length only shows when that resource's data is asked for.
 */
#include "AppleDoubleImage.h"
#include "ResourceMap.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

constexpr quint32 code(const char (&c)[5])
{
    // Each char goes through uchar first, as a negative one would sign-extend and overwrite the
    // higher bytes.
    return quint32(uchar(c[0])) << 24 | quint32(uchar(c[1])) << 16 | quint32(uchar(c[2])) << 8 | uchar(c[3]);
}

// Overwrites bytes that must exist already, which is why the builders append zeros before they
// fill in fields.
void put32(QByteArray& b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (24 - 8 * i));
}

void put16(QByteArray& b, qsizetype at, quint16 v)
{
    b[at] = char(v >> 8);
    b[at + 1] = char(v);
}

// One 'STR ' resource, id 128, named "hi", data "abc".
QByteArray smallFork()
{
    QByteArray f(16, '\0');
    f.append(QByteArray("\0\0\0\3abc", 7));  // data at 16
    const qsizetype map = f.size();
    f.append(QByteArray(28, '\0'));
    put16(f, map + 24, 28);                  // type list
    // The type count takes 2 bytes, one type entry 8 and one reference 12. Both counts are stored
    // less one, so 0 means one.
    f.append(QByteArray(2 + 8 + 12, '\0'));
    put16(f, map + 28, 0);                   // one type
    put32(f, map + 30, code("STR "));
    put16(f, map + 34, 0);                   // one resource
    // Counted from the start of the type list: 2 for the count and 8 for the entry make 10.
    put16(f, map + 36, 10);                  // its reference list
    put16(f, map + 38, 128);
    put16(f, map + 40, 0);                   // name at 0
    put16(f, map + 26, quint16(f.size() - map));
    f.append(QByteArray("\2hi", 3));
    // The header can only be filled in now that the sizes are known: data at 16, map at 23, 7
    // bytes of data and 53 of map.
    put32(f, 0, 16);
    put32(f, 4, quint32(map));
    put32(f, 8, 7);
    put32(f, 12, quint32(f.size() - map));
    return f;
}

}  // namespace

TEST(ResourceMap, ReadsTypesNamesAndData)
{
    const auto map = ResourceMap::parse(smallFork());
    ASSERT_TRUE(map);
    EXPECT_EQ(map->types(), QList<quint32>{code("STR ")});
    const auto r = map->find(code("STR "), QByteArray("hi"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 128);
    EXPECT_EQ(map->data(*r), QByteArray("abc"));
    EXPECT_FALSE(map->find(code("STR "), qint16(129)));
}

TEST(ResourceMap, ReadsAForkMadeOnAMac)
{
    const std::string image = halcyon::test::readFile(halcyon::test::fixturesDir() + "/stuffit/expected/._testfile.PICT");
    const auto fork = AppleDouble::findEntry(QByteArray(image.data(), qsizetype(image.size())), 2);
    ASSERT_TRUE(fork);
    const auto map = ResourceMap::parse(*fork);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->types().size(), 11);
    const auto icon = map->find(code("icns"), qint16(-16455));
    ASSERT_TRUE(icon);
    EXPECT_EQ(map->data(*icon)->size(), 41531);
}

TEST(ResourceMap, RefusesDamagedForks)
{
    const QByteArray good = smallFork();
    // Where smallFork puts its map: 16 bytes of header and 7 of data.
    const qsizetype map = 23;
    struct Damage {
        const char* what;
        qsizetype at;
        int width;
        quint32 value;
    };
    const Damage cases[] = {
        {"map beyond the fork", 4, 4, 0xFFFFFF00},
        {"data beyond the fork", 8, 4, 0x7FFFFFFF},
        {"type list beyond the map", map + 24, 2, 0xFFF0},
        {"reference list beyond the map", map + 36, 2, 0x4000},
        {"name beyond the map", map + 40, 2, 0x3000},
    };
    for (const Damage& d : cases) {
        QByteArray bad = good;
        if (d.width == 4)
            put32(bad, d.at, d.value);
        else
            put16(bad, d.at, quint16(d.value));
        EXPECT_FALSE(ResourceMap::parse(bad)) << d.what;
    }
    // The header still gives the full lengths, so even a fork one byte short has to be refused.
    for (qsizetype n = 0; n < good.size(); ++n)
        EXPECT_FALSE(ResourceMap::parse(good.left(n))) << n;

    QByteArray longData = good;
    put32(longData, 16, 1000);  // the resource claims more data than there is
    const auto parsed = ResourceMap::parse(longData);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->data(*parsed->find(code("STR "), qint16(128))));
}

TEST(ResourceMap, RefusesTypesThatShareTheirReferences)
{
    // A hundred types over one list of a hundred references would list ten
    // thousand resources from a fork of two kilobytes.
    constexpr int kTypes = 100, kRefs = 100;
    QByteArray f(16, '\0');
    const qsizetype map = f.size();
    f.append(QByteArray(28, '\0'));
    put16(f, map + 24, 28);
    const qsizetype typeList = f.size();
    f.append(QByteArray(2 + kTypes * 8 + kRefs * 12, '\0'));
    put16(f, typeList, kTypes - 1);
    for (int t = 0; t < kTypes; ++t) {
        put32(f, typeList + 2 + t * 8, code("STR "));
        put16(f, typeList + 2 + t * 8 + 4, kRefs - 1);
        // Each type points to the same list, at 2 + 100 * 8 = 802 from the type list, though each
        // list alone lies within the map.
        put16(f, typeList + 2 + t * 8 + 6, quint16(2 + kTypes * 8));
    }
    for (int r = 0; r < kRefs; ++r)
        put16(f, typeList + 2 + kTypes * 8 + r * 12 + 2, 0xFFFF);  // no name
    put32(f, 0, 16);
    put32(f, 4, quint32(map));
    put32(f, 12, quint32(f.size() - map));
    EXPECT_FALSE(ResourceMap::parse(f));
}
