"""Expected date encodings for a sweep of dates, worked out with Python's datetime.

One line per date:
  y m d H M S weekday k | unix u1978 u1904 msdos days1978 bcd iso | in_unix in_1978 in_1904 in_msdos in_days1978
  in_bcd in_iso ticks_days ticks_minutes ticks_ticks
Numbers are decimal, byte strings hex; '-' where a date has no such input form.
"""
import datetime
import random

D = datetime.datetime
ONE = datetime.timedelta(seconds=1)
U32 = 0xFFFFFFFF


def seconds_since(dt, epoch):
    if dt.year < epoch.year:
        return 0
    days = (dt.date() - epoch.date()).days
    if days > 49710:
        return U32
    return min(int((dt - epoch).total_seconds()), U32)


def even(dt):
    if dt.second % 2 == 0:
        return dt, False
    try:
        return dt + ONE, False
    except OverflowError:
        return dt, True  # past year 9999: later than every clamp


def dos_time(dt):
    return dt.hour << 11 | dt.minute << 5 | dt.second // 2


def day1978(dt):
    return (dt.date() - datetime.date(1978, 1, 1)).days + 1


def msdos(dt):
    r, beyond = even(dt)
    if beyond or r.year > 2107:
        return 0xFF9FBF7D
    if r.year < 1980:
        return 0x00210000
    return (r.year - 1980) << 25 | r.month << 21 | r.day << 16 | dos_time(r)


def days1978(dt):
    r, beyond = even(dt)
    if r.year < 1978:
        return 0x00010000
    if beyond or day1978(r) >= 65536:
        return 0xFFFFBF7D
    return day1978(r) << 16 | dos_time(r)


def bcd_byte(v):
    return (v // 10) << 4 | v % 10


def bcd(dt):
    if dt.year < 1978:
        return bytes([1, 0, 0, 0, 0])
    n = day1978(dt)
    if n >= 65536:
        return bytes([0xFF, 0xFF, 0x23, 0x59, 0x59])
    return bytes([n & 0xFF, n >> 8, bcd_byte(dt.hour), bcd_byte(dt.minute), bcd_byte(dt.second)])


def iso(dt):
    if dt.year < 1900:
        return bytes([0, 1, 1, 0, 0, 0, 0])
    if dt.year > 2155:
        return bytes([255, 12, 31, 23, 59, 59, 0])
    return bytes([dt.year - 1900, dt.month, dt.day, dt.hour, dt.minute, dt.second, 0])


def raw_seconds(dt, epoch):
    if dt < epoch:
        return '-'
    s = int((dt - epoch).total_seconds())
    return str(s) if s <= U32 else '-'


def inputs(dt):
    out = [raw_seconds(dt, D(1970, 1, 1)), raw_seconds(dt, D(1978, 1, 1)), raw_seconds(dt, D(1904, 1, 1))]
    out.append(str((dt.year - 1980) << 25 | dt.month << 21 | dt.day << 16 | dos_time(dt))
               if 1980 <= dt.year <= 2107 and dt.second % 2 == 0 else '-')
    n = (dt.date() - datetime.date(1977, 12, 31)).days
    out.append(str(n << 16 | dos_time(dt)) if 0 <= n < 65536 and dt.second % 2 == 0 else '-')
    out.append(bytes([n & 0xFF, n >> 8, bcd_byte(dt.hour), bcd_byte(dt.minute), bcd_byte(dt.second)]).hex()
               if 0 <= n < 65536 else '-')
    out.append(bytes([dt.year - 1900, dt.month, dt.day, dt.hour, dt.minute, dt.second]).hex()
               if 1900 <= dt.year <= 2155 else '-')
    days = (dt.date() - datetime.date(1978, 1, 1)).days
    out.append(f'{days} {dt.hour * 60 + dt.minute}' if days >= 0 else '- -')
    return out


def dates():
    rng = random.Random(1904)
    fixed = [
        D(1904, 1, 1), D(1904, 1, 1, 0, 0, 1), D(1970, 1, 1), D(1969, 12, 31, 23, 59, 59), D(1978, 1, 1),
        D(1977, 12, 31, 23, 59, 59), D(1977, 12, 31), D(1979, 12, 31, 23, 59, 59), D(1980, 1, 1),
        D(2040, 2, 6, 6, 28, 15), D(2040, 2, 6, 6, 28, 16), D(2040, 2, 7), D(2038, 1, 19, 3, 14, 8),
        D(2106, 2, 7, 6, 28, 15), D(2106, 2, 7, 6, 28, 16), D(2107, 12, 31, 23, 59, 58), D(2107, 12, 31, 23, 59, 59),
        D(2108, 1, 1), D(2155, 12, 31, 23, 59, 59), D(2156, 1, 1), D(1899, 12, 31, 23, 59, 59), D(1900, 1, 1),
        D(2000, 2, 29, 12, 0, 1), D(1900, 2, 28), D(2100, 3, 1), D(1, 1, 1), D(9999, 12, 31, 23, 59, 59),
        D(1978, 1, 1) + datetime.timedelta(days=65534, hours=23, minutes=59, seconds=59),
        D(1978, 1, 1) + datetime.timedelta(days=65535), D(1600, 2, 29), D(2400, 12, 31, 23, 59, 59),
    ]
    yield from fixed
    for _ in range(1500):
        yield D(1900, 1, 1) + datetime.timedelta(seconds=rng.randrange(0, 300 * 366 * 86400))
    for _ in range(500):
        yield D(1, 1, 1) + datetime.timedelta(seconds=rng.randrange(0, 3652058 * 86400))


def main():
    rng = random.Random(50)
    for dt in dates():
        k = rng.randrange(50)
        head = [dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.isoweekday(), k]
        outs = [seconds_since(dt, D(1970, 1, 1)), seconds_since(dt, D(1978, 1, 1)), seconds_since(dt, D(1904, 1, 1)),
                msdos(dt), days1978(dt), bcd(dt).hex(), iso(dt).hex()]
        ticks = dt.second * 50 + k
        print(' '.join(map(str, head + outs + inputs(dt) + [ticks])))


main()
