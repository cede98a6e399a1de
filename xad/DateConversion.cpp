// Dates between the engine's date record and the encodings of archive formats.
// Encodings that cannot hold a date are clamped to their nearest end, never refused.

#include "XadClients.h"
#include "XadInternal.h"

#include <cstring>

namespace {

// Converts one date into any number of encodings by way of xadDateTime. xadConvertDatesA finds the
// single input tag, decode fills the record, valid checks it, and writeOutput encodes it for each
// output tag. The encoders and the weekday rely on that check, because decode itself lets
// impossible fields through. Conversions based on a day count go through daysFromCivil and its
// inverse, dateFromDays.
constexpr int64_t kDaysPer400Years = 146097;

bool leapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
// The month must be 1 to 12, as it indexes the table; valid tests it before calling.
int monthLength(int64_t year, int month)
{
    static const int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return kLengths[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
}

// Days since 1 January 1970 of a proleptic Gregorian date, in closed form
// (eras of 400 years, years starting in March so that the leap day comes last).
int64_t daysFromCivil(int64_t year, int month, int day)
{
    // January and February belong to the year before. 1 January 1970 becomes year 1969, day 306
    // counted from 1 March.
    year -= month <= 2;
    // Division truncates towards zero, so negative years are shifted first to round down: year -1
    // falls in era -1, not 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // 153 days in five months give the days before each month, with March as 0: April gives 155 /
    // 5 = 31 and May 308 / 5 = 61.
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the number of days from 1 March of year 0 to 1 January 1970, so that date comes
    // out as 0.
    return era * kDaysPer400Years + dayOfEra - 719468;
}

// Days from 1 January of the epoch year to the date (the date must lie after that day).
int64_t daysSince(int64_t epochYear, const xadDateTime& d)
{
    return daysFromCivil(d.year, d.month, d.day) - daysFromCivil(epochYear, 1, 1);
}

// The date that lies a number of days after 1 January of the epoch year.
void dateFromDays(int64_t epochYear, int64_t days, xadDateTime& d)
{
    const int64_t z = daysFromCivil(epochYear, 1, 1) + days + 719468;
    const int64_t era = (z >= 0 ? z : z - kDaysPer400Years + 1) / kDaysPer400Years;
    const int64_t dayOfEra = z - era * kDaysPer400Years;
    // Leap days are taken out before dividing by 365. The last term matters only on an era's final
    // day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Inverts the 153-day formula. Day 31 gives 157 / 153 = 1, which is April, and the day below
    // becomes 31 - 31 + 1 = 1. Results 10 and 11 are January and February of the next calendar
    // year.
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    d.year = int32_t(yearOfEra + era * 400 + (month <= 2));
    d.month = uint8_t(month);
    d.day = uint8_t(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
}

void dateFromSeconds(int64_t epochYear, uint64_t s, xadDateTime& d)
{
    // Clearing first leaves microseconds and weekday at 0. A count of 90061 from 1970 gives 2
    // January, 01:01:01.
    d = {};
    d.second = uint8_t(s % 60);
    d.minute = uint8_t(s / 60 % 60);
    d.hour = uint8_t(s / 3600 % 24);
    dateFromDays(epochYear, int64_t(s / 86400), d);
}

bool setMsdosTime(uint32_t time, xadDateTime& d)
{
    // Seconds are stored halved. The bit fields can hold 62 seconds, 63 minutes or hour 31; such
    // values pass here and are refused by valid.
    d.second = uint8_t((time & 0x1F) * 2);
    d.minute = uint8_t((time >> 5) & 0x3F);
    d.hour = uint8_t((time >> 11) & 0x1F);
    return true;
}

// Day 1 is 1 January 1978; day 0 is the day before.
void dateFromDay1978(uint32_t day, xadDateTime& d)
{
    if (day == 0) {
        d.year = 1977;
        d.month = 12;
        d.day = 31;
    } else {
        dateFromDays(1978, int64_t(day) - 1, d);
    }
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// Each half byte is one decimal digit: 0x59 becomes 59, and toBcd turns it back.
uint8_t fromBcd(uint8_t b) { return uint8_t((b >> 4) * 10 + (b & 0x0F)); }
uint8_t toBcd(unsigned v) { return uint8_t((v / 10) << 4 | (v % 10)); }

bool decode(const TagItem* input, xadDateTime& d)
{
    d = {};
    // ti_Data holds either the number itself or an address, depending on the tag. Only the cases
    // that expect an address look at bytes.
    const uint64_t data = input->ti_Data;
    const auto* bytes = xad::tagPointer<const uint8_t>(input);
    switch (input->ti_Tag) {
    case XTAG_DATE_UNIX: dateFromSeconds(1970, uint32_t(data), d); return true;
    case XTAG_DATE_1978: dateFromSeconds(1978, uint32_t(data), d); return true;
    case XTAG_DATE_1904: dateFromSeconds(1904, uint32_t(data), d); return true;
    case XTAG_DATE_MSDOS: {
        const auto v = uint32_t(data);
        setMsdosTime(v & 0xFFFF, d);
        // 0x00210000 unpacks to day 1, month 1, year 1980. Seven bits of year reach 2107.
        d.day = uint8_t((v >> 16) & 0x1F);
        d.month = uint8_t((v >> 21) & 0x0F);
        d.year = int32_t((v >> 25) + 1980);
        return true;
    }
    case XTAG_DATE_DAYS_1978: {
        const auto v = uint32_t(data);
        dateFromDay1978(v >> 16, d);
        setMsdosTime(v & 0xFFFF, d);
        return true;
    }
    case XTAG_DATE_TICKS: {
        if (!bytes)
            return false;
        dateFromDays(1978, be32(bytes), d);
        const uint32_t minutes = be32(bytes + 4);
        const uint32_t ticks = be32(bytes + 8);
        // Checked before narrowing to 8 bits: 15360 minutes are 256 hours, which would wrap to
        // hour 0 and pass as valid.
        if (minutes / 60 > 255 || ticks / 50 > 255)
            return false;
        d.hour = uint8_t(minutes / 60);
        d.minute = uint8_t(minutes % 60);
        d.second = uint8_t(ticks / 50);
        // A tick is 1/50 second, or 20000 microseconds: 2537 ticks give second 50 and 740000
        // microseconds.
        d.micros = ticks % 50 * 20000;
        return true;
    }
    case XTAG_DATE_RECORD:
        if (!bytes)
            return false;
        std::memcpy(&d, bytes, sizeof d);
        return true;
    case XTAG_DATE_FIELDS: {
        if (!bytes)
            return false;
        const uint16_t fields[6] = {be16(bytes), be16(bytes + 2), be16(bytes + 4),
                                    be16(bytes + 6), be16(bytes + 8), be16(bytes + 10)};
        // As with the ticks, a value such as 256 would wrap to 0 when narrowed. The year keeps its
        // full 16 bits.
        if (fields[0] > 255 || fields[1] > 255 || fields[2] > 255 || fields[3] > 255 || fields[4] > 255)
            return false;
        d.second = uint8_t(fields[0]);
        d.minute = uint8_t(fields[1]);
        d.hour = uint8_t(fields[2]);
        d.day = uint8_t(fields[3]);
        d.month = uint8_t(fields[4]);
        d.year = fields[5];
        return true;
    }
    case XTAG_DATE_BCD:
        if (!bytes)
            return false;
        // The day number has its low byte first, unlike the big-endian fields of the cases above.
        dateFromDay1978(uint32_t(bytes[0] | bytes[1] << 8), d);
        d.hour = fromBcd(bytes[2]);
        d.minute = fromBcd(bytes[3]);
        d.second = fromBcd(bytes[4]);
        return true;
    case XTAG_DATE_ISO:
        if (!bytes)
            return false;
        d.year = 1900 + bytes[0];
        d.month = bytes[1];
        d.day = bytes[2];
        d.hour = bytes[3];
        d.minute = bytes[4];
        d.second = bytes[5];
        return true;
    default:
        return false;
    }
}

bool valid(const xadDateTime& d)
{
    // The month is tested before monthLength uses it, so the order of these conditions matters.
    return d.micros <= 999999 && d.second <= 59 && d.minute <= 59 && d.hour <= 23 && d.year >= 1 && d.month >= 1
           && d.month <= 12 && d.day >= 1 && d.day <= monthLength(d.year, d.month);
}

uint8_t weekday(const xadDateTime& d)
{
    // Years start at 1, so the remainder is never negative. Monday is 1 and Sunday 7: 1 January
    // 1970 lies 719162 days on, remainder 3, and gives 4 for Thursday.
    const int64_t w = daysSince(1, d) % 7;  // 1 January of year 1 was a Monday
    return uint8_t(w + 1);
}

// One second later, carried through to the year; false past year 65535.
bool nextSecond(xadDateTime& d)
{
    // Fields are changed even when the answer is false, so a caller that may need the old date
    // passes a copy.
    if (++d.second < 60)
        return true;
    d.second = 0;
    if (++d.minute < 60)
        return true;
    d.minute = 0;
    if (++d.hour < 24)
        return true;
    d.hour = 0;
    if (++d.day <= monthLength(d.year, d.month))
        return true;
    d.day = 1;
    if (++d.month <= 12)
        return true;
    d.month = 1;
    if (d.year >= 65535)
        return false;
    ++d.year;
    return true;
}

uint32_t secondsSince(int64_t epochYear, const xadDateTime& d)
{
    if (d.year < epochYear)
        return 0;
    const int64_t days = daysSince(epochYear, d);
    // 2^32 - 1 seconds end on day 49710 at 06:28:15. Later days are clamped here; that day itself
    // is settled by the test on the full count.
    if (days > 49710)
        return 0xFFFFFFFF;
    const int64_t s = ((days * 24 + d.hour) * 60 + d.minute) * 60 + d.second;
    return s > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(s);
}

uint32_t msdosTime(const xadDateTime& d) { return uint32_t(d.hour) << 11 | uint32_t(d.minute) << 5 | d.second / 2u; }

// MS-DOS keeps even seconds: an odd second rounds up.
xadDateTime evenSecond(const xadDateTime& d)
{
    xadDateTime r = d;
    if (r.second & 1) {
        xadDateTime moved = r;
        if (nextSecond(moved))
            r = moved;
    }
    return r;
}

uint32_t toMsdos(const xadDateTime& date)
{
    // Rounding comes before the range tests because it can change the year: 23:59:59 on 31
    // December 2107 becomes 2108 and is clamped.
    const xadDateTime d = evenSecond(date);
    if (d.year < 1980)
        return 0x00210000;
    // The largest date the format holds: 31 December 2107, 23:59:58.
    if (d.year > 2107)
        return 0xFF9FBF7D;
    return uint32_t(d.year - 1980) << 25 | uint32_t(d.month) << 21 | uint32_t(d.day) << 16 | msdosTime(d);
}

// The inverse of dateFromDay1978 from day 1 on: 1 January 1978 gives 1.
int64_t day1978(const xadDateTime& d) { return daysSince(1978, d) + 1; }

uint32_t toDays1978(const xadDateTime& date)
{
    const xadDateTime d = evenSecond(date);
    // Anything before 1978 becomes day 1 at midnight, so 31 December 1977, though readable as day
    // 0, is written as 1 January 1978.
    if (d.year < 1978)
        return 0x00010000;
    const int64_t day = day1978(d);
    if (day >= 65536)
        return 0xFFFFBF7D;
    return uint32_t(day) << 16 | msdosTime(d);
}

void toBcdBytes(const xadDateTime& d, uint8_t* out)
{
    if (d.year < 1978) {
        const uint8_t first[5] = {1, 0, 0, 0, 0};
        std::memcpy(out, first, 5);
        return;
    }
    const int64_t day = day1978(d);
    if (day >= 65536) {
        // Day 65535 at 23:59:59, with the time in BCD. Whole seconds fit this format, so nothing
        // is rounded to even.
        const uint8_t last[5] = {0xFF, 0xFF, 0x23, 0x59, 0x59};
        std::memcpy(out, last, 5);
        return;
    }
    out[0] = uint8_t(day & 0xFF);
    out[1] = uint8_t(day >> 8);
    out[2] = toBcd(d.hour);
    out[3] = toBcd(d.minute);
    out[4] = toBcd(d.second);
}

void toIso(const xadDateTime& d, uint8_t* out)
{
    if (d.year < 1900) {
        const uint8_t first[7] = {0, 1, 1, 0, 0, 0, 0};
        std::memcpy(out, first, 7);
    } else if (d.year > 2155) {
        const uint8_t last[7] = {255, 12, 31, 23, 59, 59, 0};
        std::memcpy(out, last, 7);
    } else {
        const uint8_t fields[7] = {uint8_t(d.year - 1900), d.month, d.day, d.hour, d.minute, d.second, 0};
        std::memcpy(out, fields, 7);
    }
}

// Must name the same tags as decode: one listed only there would not be counted as an input.
bool isInput(uint32_t tag)
{
    switch (tag) {
    case XTAG_DATE_UNIX:
    case XTAG_DATE_1978:
    case XTAG_DATE_TICKS:
    case XTAG_DATE_RECORD:
    case XTAG_DATE_FIELDS:
    case XTAG_DATE_MSDOS:
    case XTAG_DATE_1904:
    case XTAG_DATE_BCD:
    case XTAG_DATE_DAYS_1978:
    case XTAG_DATE_ISO: return true;
    default: return false;
    }
}

void writeOutput(const TagItem* item, const xadDateTime& d)
{
    // An output tag without an address is passed over and does not fail the conversion.
    void* target = xad::tagPointer<void>(item);
    if (!target)
        return;
    uint32_t value = 0;
    switch (item->ti_Tag) {
    case XTAG_GET_DATE_UNIX: value = secondsSince(1970, d); break;
    case XTAG_GET_DATE_1978: value = secondsSince(1978, d); break;
    case XTAG_GET_DATE_1904: value = secondsSince(1904, d); break;
    case XTAG_GET_DATE_MSDOS: value = toMsdos(d); break;
    case XTAG_GET_DATE_DAYS_1978: value = toDays1978(d); break;
    case XTAG_GET_DATE_RECORD: std::memcpy(target, &d, sizeof d); return;
    case XTAG_GET_DATE_BCD: toBcdBytes(d, static_cast<uint8_t*>(target)); return;
    case XTAG_GET_DATE_ISO: toIso(d, static_cast<uint8_t*>(target)); return;
    // The second walk sends every tag here, the input and shift tags included; they write nothing.
    default: return;
    }
    std::memcpy(target, &value, sizeof value);
}

}  // namespace

// Works in two passes over the tags, so outputs may stand before the input in the list. Nothing is
// written until the input has been decoded and found valid.
int32_t xadConvertDatesA(xadLibraryBase*, const TagItem* tags)
{
    const TagItem* input = nullptr;
    int inputs = 0, shifts = 0;
    const TagItem* walk = tags;
    while (const TagItem* item = NextTagItem(&walk)) {
        if (isInput(item->ti_Tag)) {
            ++inputs;
            input = item;
        } else if (item->ti_Tag == XTAG_DATE_SHIFT_A || item->ti_Tag == XTAG_DATE_SHIFT_B) {
            ++shifts;
        }
    }
    if (inputs != 1 || shifts > 1)
        return XERR_BAD_PARAMETERS;
    xadDateTime date;
    if (!decode(input, date) || !valid(date))
        return XERR_BAD_PARAMETERS;
    // A time-zone shift applies 0 seconds: dates stay as stored.
    date.weekday = weekday(date);
    // NextTagItem has moved walk to the end of the list, so it is set back for the second pass.
    walk = tags;
    while (const TagItem* item = NextTagItem(&walk))
        writeOutput(item, date);
    return 0;
}

void xad::dateFrom1904(uint32_t seconds, xadDateTime& date)
{
    // Every 32-bit count is a valid date: no checks to make.
    dateFromSeconds(1904, seconds, date);
    // dateFromSeconds leaves the weekday at 0, so it is filled in here; a count of 0 gives Friday,
    // 1 January 1904.
    date.weekday = weekday(date);
}
