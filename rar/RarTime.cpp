/*
 * Keeps a time in the form it was given and converts a DOS time only in GetUnix, by the time zone
 * the process has at that moment.
 */
#include "RarTime.h"

#include <ctime>

namespace rar {

void RarTime::SetDos(uint32_t dosTime)
{
    m_kind = Kind::Dos;
    m_dos = dosTime;
    m_extraSeconds = 0;
}

void RarTime::SetUnix(int64_t seconds)
{
    m_kind = Kind::Unix;
    m_unix = seconds;
    m_extraSeconds = 0;
}

void RarTime::SetWindows(uint64_t hundredNanos)
{
    constexpr int64_t secondsFrom1601To1970 = 11644473600LL;
    // The division drops fractions of a second: 116444736000000000 becomes 0.
    SetUnix(int64_t(hundredNanos / 10000000ULL) - secondsFrom1601To1970);
}

int64_t RarTime::GetUnix() const
{
    switch (m_kind) {
    case Kind::None:
        return -1;
    case Kind::Unix:
        return m_unix + m_extraSeconds;
    case Kind::Dos:
        break;
    }
    std::tm local{};
    local.tm_sec = int(m_dos & 0x1f) * 2;
    local.tm_min = int(m_dos >> 5) & 0x3f;
    local.tm_hour = int(m_dos >> 11) & 0x1f;
    local.tm_mday = int(m_dos >> 16) & 0x1f;
    local.tm_mon = int((m_dos >> 21) & 0x0f) - 1;
    local.tm_year = int(m_dos >> 25) + 80;
    // -1 lets mktime work out whether daylight saving applied.
    local.tm_isdst = -1;
    // mktime would roll day 0 or month 0 back into the month before instead of failing.
    if (local.tm_mday == 0 || local.tm_mon < 0 || local.tm_mon > 11)
        return -1;
    std::time_t seconds = std::mktime(&local);
    if (seconds == std::time_t(-1))
        return -1;
    return int64_t(seconds) + m_extraSeconds;
}

}  // namespace rar
