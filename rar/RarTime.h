#pragma once
// A time as archives store it: either a local MS-DOS time or a UTC count.

#include <cstdint>

namespace rar {

class RarTime {
public:
    // Seconds since 1970, or -1 when there is no time or it cannot be converted.
    int64_t GetUnix() const;

    void SetDos(uint32_t dosTime);            // local time, two-second steps
    void SetUnix(int64_t seconds);            // UTC
    void SetWindows(uint64_t hundredNanos);   // UTC, since 1601
    void AddSeconds(int64_t seconds) { m_extraSeconds += seconds; }
    bool IsSet() const { return m_kind != Kind::None; }

private:
    enum class Kind { None, Dos, Unix };
    Kind m_kind = Kind::None;
    uint32_t m_dos = 0;
    int64_t m_unix = 0;
    int64_t m_extraSeconds = 0;
};

}  // namespace rar
