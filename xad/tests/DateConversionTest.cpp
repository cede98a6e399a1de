// Date conversion against Python's datetime over a sweep of dates, and the invalid cases.

#include "TestClient.h"
#include "XadClients.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace xadtest;

namespace {

// The script is found below HALCYON_SOURCE_DIR, or below the current directory when that is not
// set. A failed run is reported with EXPECT, since ASSERT cannot be used in a function that
// returns a value.
std::string oracleOutput()
{
    const char* source = std::getenv("HALCYON_SOURCE_DIR");
    const std::string script = std::string(source ? source : ".") + "/xad/tests/oracles/dates.py";
    const auto result = halcyon::test::runCommand({"python3", script});
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

// A lone "-", the oracle's mark for a form that cannot hold the date, gives an empty vector, so
// callers may convert first and test for the mark later. A last odd digit is ignored.
std::vector<uint8_t> hexBytes(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The digits are lower case because the result is compared as text with the oracle's column.
std::string hexOf(const uint8_t* bytes, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

void putBe16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void putBe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

struct Expected {
    int year, month, day, hour, minute, second, weekday, k;
};

// Dates are compared as text so that a failed check prints both in full. The casts to int matter:
// the byte fields would otherwise be printed as characters.
std::string describe(const xadDateTime& d)
{
    std::ostringstream s;
    s << d.year << '-' << int(d.month) << '-' << int(d.day) << ' ' << int(d.hour) << ':' << int(d.minute) << ':'
      << int(d.second) << " w" << int(d.weekday) << " us" << d.micros;
    return s.str();
}

std::string describe(const Expected& e, uint32_t micros = 0)
{
    // The record keeps weekday between month and day, unlike Expected, so the values are reordered
    // here.
    xadDateTime d{micros, e.year, uint8_t(e.month), uint8_t(e.weekday), uint8_t(e.day), uint8_t(e.hour),
                  uint8_t(e.minute), uint8_t(e.second)};
    return describe(d);
}

}  // namespace

TEST(DateConversion, EveryEncodingAgreesWithPythonsDatetime)
{
    std::istringstream lines(oracleOutput());
    std::string line;
    int count = 0;
    xadLibraryBase* base = testBase();
    // Each line holds the date, then the expected outputs, then the input forms, and the reads
    // below must follow that column order.
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        Expected e;
        in >> e.year >> e.month >> e.day >> e.hour >> e.minute >> e.second >> e.weekday >> e.k;
        uint64_t unixOut, out1978, out1904, msdosOut, days1978Out;
        std::string bcdOut, isoOut;
        in >> unixOut >> out1978 >> out1904 >> msdosOut >> days1978Out >> bcdOut >> isoOut;
        std::string inUnix, in1978, in1904, inMsdos, inDays, inBcd, inIso, ticksDays, ticksMinutes;
        uint32_t ticks;
        in >> inUnix >> in1978 >> in1904 >> inMsdos >> inDays >> inBcd >> inIso >> ticksDays >> ticksMinutes >> ticks;
        // A line with too few or malformed columns stops the test here, before half-read values
        // are compared.
        ASSERT_FALSE(in.fail()) << line;
        ++count;

        uint8_t fields[12];
        // The fields form holds six big-endian 16-bit values starting with the seconds and ending
        // with the year.
        const int values[6] = {e.second, e.minute, e.hour, e.day, e.month, e.year};
        for (int i = 0; i < 6; ++i)
            putBe16(fields + 2 * i, uint32_t(values[i]));
        xadDateTime record{};
        // The outputs start at 1, and the ISO bytes at 9, so that a value the call never wrote is
        // not taken for a correct 0.
        uint32_t unixValue = 1, value1978 = 1, value1904 = 1, msdosValue = 1, daysValue = 1;
        uint8_t bcd[5] = {}, iso[7] = {9, 9, 9, 9, 9, 9, 9};
        // One input fills eight outputs in a single call, which also shows that the output tags do
        // not disturb each other.
        ASSERT_EQ(xadConvertDates(base, XTAG_DATE_FIELDS, fields, XTAG_GET_DATE_RECORD, &record, XTAG_GET_DATE_UNIX,
                                  &unixValue, XTAG_GET_DATE_1978, &value1978, XTAG_GET_DATE_1904, &value1904,
                                  XTAG_GET_DATE_MSDOS, &msdosValue, XTAG_GET_DATE_DAYS_1978, &daysValue,
                                  XTAG_GET_DATE_BCD, bcd, XTAG_GET_DATE_ISO, iso, XTAG_END),
                  0)
            << line;
        EXPECT_EQ(describe(record), describe(e)) << line;
        EXPECT_EQ(unixValue, unixOut) << line;
        EXPECT_EQ(value1978, out1978) << line;
        EXPECT_EQ(value1904, out1904) << line;
        EXPECT_EQ(msdosValue, msdosOut) << line;
        EXPECT_EQ(daysValue, days1978Out) << line;
        EXPECT_EQ(hexOf(bcd, 5), bcdOut) << line;
        EXPECT_EQ(hexOf(iso, 7), isoOut) << line;

        // Every input form that can hold the date decodes to it.
        auto decodes = [&](const char* what, uint32_t tag, uint64_t data, uint32_t micros = 0) {
            xadDateTime got{};
            // Tag data is a 64-bit integer, so the address of the record goes through uintptr_t.
            // The record must live until the call returns.
            const TagItem tags[] = {{tag, data}, {XTAG_GET_DATE_RECORD, uint64_t(reinterpret_cast<uintptr_t>(&got))},
                                    {XTAG_END, 0}};
            EXPECT_EQ(xadConvertDatesA(base, tags), 0) << what << ": " << line;
            EXPECT_EQ(describe(got), describe(e, micros)) << what << ": " << line;
        };
        // A "-" means that this form cannot hold the date, for instance because it lies outside
        // its range, so there is nothing to decode.
        if (inUnix != "-")
            decodes("unix", XTAG_DATE_UNIX, std::stoull(inUnix));
        if (in1978 != "-")
            decodes("1978", XTAG_DATE_1978, std::stoull(in1978));
        if (in1904 != "-")
            decodes("1904", XTAG_DATE_1904, std::stoull(in1904));
        if (inMsdos != "-")
            decodes("ms-dos", XTAG_DATE_MSDOS, std::stoull(inMsdos));
        if (inDays != "-")
            decodes("days", XTAG_DATE_DAYS_1978, std::stoull(inDays));
        // These vectors are named variables because the tags carry only the addresses of their
        // bytes.
        std::vector<uint8_t> bcdIn = hexBytes(inBcd), isoIn = hexBytes(inIso);
        if (inBcd != "-")
            decodes("bcd", XTAG_DATE_BCD, uint64_t(reinterpret_cast<uintptr_t>(bcdIn.data())));
        if (inIso != "-")
            decodes("iso", XTAG_DATE_ISO, uint64_t(reinterpret_cast<uintptr_t>(isoIn.data())));
        if (ticksDays != "-") {
            uint8_t t[12];
            putBe32(t, uint32_t(std::stoul(ticksDays)));
            putBe32(t + 4, uint32_t(std::stoul(ticksMinutes)));
            putBe32(t + 8, ticks);
            // The form is three big-endian 32-bit values: days, minutes and ticks. The part below
            // a second must come back as micros in steps of 20,000, so k = 3 gives 60,000.
            decodes("ticks", XTAG_DATE_TICKS, uint64_t(reinterpret_cast<uintptr_t>(t)), uint32_t(e.k) * 20000);
        }
        xadDateTime copy = record;
        copy.micros = 250000;
        copy.weekday = 0;  // worked out again
        decodes("record", XTAG_DATE_RECORD, uint64_t(reinterpret_cast<uintptr_t>(&copy)), 250000);
    }
    // With no output from the script the loop would check nothing and pass, so the number of lines
    // is checked too.
    EXPECT_GT(count, 2000);
}

TEST(DateConversion, ExamplesAndClamps)
{
    xadLibraryBase* base = testBase();
    xadDateTime d{};
    // The Unix value starts at 7 so that a clamp to 0 can be told from an output that was not
    // written.
    uint32_t unixValue = 7, msdosValue = 0;
    ASSERT_EQ(xadConvertDates(base, XTAG_DATE_1904, 0, XTAG_GET_DATE_RECORD, &d, XTAG_GET_DATE_UNIX, &unixValue,
                              XTAG_GET_DATE_MSDOS, &msdosValue, XTAG_END),
              0);
    EXPECT_EQ(describe(d), "1904-1-1 0:0:0 w5 us0");
    EXPECT_EQ(unixValue, 0u);
    // A date before 1980 becomes the first MS-DOS date. The high half 0x0021 is year 0, month 1
    // and day 1, since 1 * 32 + 1 = 33; the time half is 0.
    EXPECT_EQ(msdosValue, 0x00210000u);

    uint8_t fields[12] = {0, 59, 0, 59, 0, 23, 0, 31, 0, 12, 0x08, 0x3B};  // 2107-12-31 23:59:59
    ASSERT_EQ(xadConvertDates(base, XTAG_DATE_FIELDS, fields, XTAG_GET_DATE_MSDOS, &msdosValue, XTAG_END), 0);
    // The date half is 127 * 512 + 12 * 32 + 31 = 0xFF9F. The time half is 23 * 2048 + 59 * 32 +
    // 29 = 0xBF7D, where 29 stands for 58 seconds. Rounding 59 up would leave the last year MS-DOS
    // can hold, so the result stays at the maximum.
    EXPECT_EQ(msdosValue, 0xFF9FBF7Du);

    // A time-zone shift applies nothing; one shift only.
    ASSERT_EQ(xadConvertDates(base, XTAG_DATE_1904, 3600, XTAG_DATE_SHIFT_A, 60, XTAG_GET_DATE_RECORD, &d, XTAG_END), 0);
    EXPECT_EQ(describe(d), "1904-1-1 1:0:0 w5 us0");
    // A null output is skipped.
    EXPECT_EQ(xadConvertDates(base, XTAG_DATE_1904, 1, XTAG_GET_DATE_UNIX, nullptr, XTAG_END), 0);

    // The listings' own path for Mac dates gives the same records, to the last second of 2040.
    std::vector<uint32_t> macSeconds{0xFFFFFFFFu};
    // The counter is 64 bits wide because a 32-bit one could never exceed 0xFFFFFFFF and would
    // wrap around. The early step is one second short of a day, so the time of day moves with the
    // date; the last second is put in the list separately because the steps need not land on it.
    for (uint64_t s = 0; s <= 0xFFFFFFFFu; s += s < 200'000'000 ? 86'399 : 9'999'991)
        macSeconds.push_back(uint32_t(s));
    for (const uint32_t s : macSeconds) {
        xadDateTime viaTags{}, direct{};
        ASSERT_EQ(xadConvertDates(base, XTAG_DATE_1904, s, XTAG_GET_DATE_RECORD, &viaTags, XTAG_END), 0);
        // The direct call must match the tag route in weekday and micros too, since describe
        // includes both.
        xad::dateFrom1904(s, direct);
        ASSERT_EQ(describe(direct), describe(viaTags)) << s;
    }
}

TEST(DateConversion, InvalidDatesAndDoubledInputsAnswer4)
{
    xadLibraryBase* base = testBase();
    xadDateTime d{};
    // The values are written as 16-bit fields without any check, so that impossible dates can be
    // built.
    auto fieldsOf = [](int s, int m, int h, int day, int month, int year) {
        std::vector<uint8_t> f(12);
        const int v[6] = {s, m, h, day, month, year};
        for (int i = 0; i < 6; ++i) {
            f[2 * i] = uint8_t(v[i] >> 8);
            f[2 * i + 1] = uint8_t(v[i]);
        }
        return f;
    };
    // Each entry breaks one rule. 1900 is no leap year, being divisible by 100 but not by 400. The
    // 300 seconds need both bytes of the field: the low byte alone is 44 and would look valid.
    const std::vector<std::vector<uint8_t>> badFields = {
        fieldsOf(0, 0, 0, 0, 1, 2000),   fieldsOf(0, 0, 0, 1, 13, 2000),  fieldsOf(0, 0, 24, 1, 1, 2000),
        fieldsOf(0, 60, 0, 1, 1, 2000),  fieldsOf(60, 0, 0, 1, 1, 2000),  fieldsOf(0, 0, 0, 29, 2, 1900),
        fieldsOf(0, 0, 0, 29, 2, 2001),  fieldsOf(0, 0, 0, 31, 4, 2001),  fieldsOf(0, 0, 0, 1, 1, 0),
        fieldsOf(0, 0, 0, 1, 0, 2001),   fieldsOf(300, 0, 0, 1, 1, 2001),
    };
    for (const auto& f : badFields)
        EXPECT_EQ(xadConvertDates(base, XTAG_DATE_FIELDS, f.data(), XTAG_GET_DATE_RECORD, &d, XTAG_END),
                  XERR_BAD_PARAMETERS);
    // An MS-DOS value of 0 has month 0 and day 0, so it is an invalid date and not the start of
    // 1980.
    EXPECT_EQ(xadConvertDates(base, XTAG_DATE_MSDOS, 0, XTAG_GET_DATE_RECORD, &d, XTAG_END), XERR_BAD_PARAMETERS);
    // The date half is valid, so only the time can fail: 0x1E is 30 steps of two seconds.
    EXPECT_EQ(xadConvertDates(base, XTAG_DATE_MSDOS, 0x0021001E, XTAG_GET_DATE_RECORD, &d, XTAG_END),
              XERR_BAD_PARAMETERS);  // 60 seconds
    const uint8_t bcd[5] = {1, 0, 0x24, 0, 0};
    EXPECT_EQ(xadConvertDates(base, XTAG_DATE_BCD, bcd, XTAG_GET_DATE_RECORD, &d, XTAG_END), XERR_BAD_PARAMETERS);
    // Year 100 counts from 1900 and is a valid 2000; day 32 is what makes the date fail.
    const uint8_t iso[6] = {100, 1, 32, 0, 0, 0};
    EXPECT_EQ(xadConvertDates(base, XTAG_DATE_ISO, iso, XTAG_GET_DATE_RECORD, &d, XTAG_END), XERR_BAD_PARAMETERS);
    // Minutes of a day run from 0 to 1439, so 1440 would already belong to the next day.
    uint8_t ticks[12] = {0, 0, 0, 0, 0, 0, 0x05, 0xA0, 0, 0, 0, 0};  // 1440 minutes
    EXPECT_EQ(xadConvertDates(base, XTAG_DATE_TICKS, ticks, XTAG_GET_DATE_RECORD, &d, XTAG_END), XERR_BAD_PARAMETERS);
    // The micros field must stay below one full second, so 1,000,000 is the first value refused.
    xadDateTime tooPrecise{1000000, 2000, 1, 0, 1, 0, 0, 0};
    EXPECT_EQ(xadConvertDates(base, XTAG_DATE_RECORD, &tooPrecise, XTAG_GET_DATE_RECORD, &d, XTAG_END),
              XERR_BAD_PARAMETERS);
    // A call takes exactly one date input. A second one is refused even if it is of the same kind
    // with the same value, and so is a call with none.
    EXPECT_EQ(xadConvertDates(base, XTAG_DATE_1904, 0, XTAG_DATE_UNIX, 0, XTAG_GET_DATE_RECORD, &d, XTAG_END),
              XERR_BAD_PARAMETERS);
    EXPECT_EQ(xadConvertDates(base, XTAG_DATE_1904, 0, XTAG_DATE_1904, 0, XTAG_GET_DATE_RECORD, &d, XTAG_END),
              XERR_BAD_PARAMETERS);
    EXPECT_EQ(xadConvertDates(base, XTAG_GET_DATE_RECORD, &d, XTAG_END), XERR_BAD_PARAMETERS);
    // Two shifts are refused although both are 0, so it is their presence that counts and not
    // their amount.
    EXPECT_EQ(xadConvertDates(base, XTAG_DATE_1904, 0, XTAG_DATE_SHIFT_A, 0, XTAG_DATE_SHIFT_B, 0,
                              XTAG_GET_DATE_RECORD, &d, XTAG_END),
              XERR_BAD_PARAMETERS);
    // The far end of a record does not overflow when it is rounded for MS-DOS.
    xadDateTime last{0, 2147483647, 12, 0, 31, 23, 59, 59};
    uint32_t msdos = 0;
    EXPECT_EQ(xadConvertDates(base, XTAG_DATE_RECORD, &last, XTAG_GET_DATE_MSDOS, &msdos, XTAG_END), 0);
    // This is the same maximum as for 2107 above. Rounding 59 seconds up first would carry into a
    // year that a 32-bit int cannot hold.
    EXPECT_EQ(msdos, 0xFF9FBF7Du);
}
