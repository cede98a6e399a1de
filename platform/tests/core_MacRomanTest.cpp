/*
 * Holds the Mac Roman conversion to a lossless round trip over all 256 byte values, and to
 * refusing text that has no Mac Roman byte.
 */
#include "MacRoman.h"

#include <gtest/gtest.h>

TEST(MacRoman, EveryByteRoundTripsAndKnownCharactersMap)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = MacRoman::toUnicode(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(MacRoman::fromUnicode(text), all);

    EXPECT_EQ(text[0x80], QChar(0x00C4));
    EXPECT_EQ(text[0xA5], QChar(0x2022));
    EXPECT_EQ(text[0xDB], QChar(0x20AC));
    EXPECT_EQ(text[0xF0], QChar(0xF8FF));
    EXPECT_EQ(text[0xFF], QChar(0x02C7));
}

TEST(MacRoman, ComposesAccentsAndRefusesWhatItCannotHold)
{
    // The e and its combining acute (CC 81) must merge into one byte, 8E.
    EXPECT_EQ(MacRoman::fromUnicode(QString::fromUtf8("Cafe\xCC\x81")), QByteArray("Caf\x8E"));
    EXPECT_FALSE(MacRoman::fromUnicode(QString::fromUtf8("\xE6\xBC\xA2")).has_value());
    EXPECT_FALSE(MacRoman::fromUnicode(QString::fromUtf8("\xC3\xB0")).has_value());  // eth
}
