#pragma once
// Basic types shared by the contextual-menu host and the plug-ins it loads:
// four-character codes, status values and 16-byte identifiers.

#include <QString>

#include <array>
#include <cstdint>

namespace cm {

using FourCC = std::uint32_t;
using OSStatus = std::int32_t;

constexpr FourCC fourCC(const char (&code)[5])
{
    return (FourCC(std::uint8_t(code[0])) << 24) | (FourCC(std::uint8_t(code[1])) << 16)
        | (FourCC(std::uint8_t(code[2])) << 8) | FourCC(std::uint8_t(code[3]));
}

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus paramErr = -50;
inline constexpr OSStatus memFullErr = -108;
inline constexpr OSStatus errAECoercionFail = -1700;
inline constexpr OSStatus errAEDescNotFound = -1701;
inline constexpr OSStatus errAEWrongDataType = -1703;
inline constexpr OSStatus errAEIllegalIndex = -1719;
inline constexpr OSStatus eventNotHandledErr = -9874;
inline constexpr OSStatus procNotFound = -600;

// COM-style results of QueryInterface.
inline constexpr std::int32_t S_OK = 0;
inline constexpr std::int32_t E_NOINTERFACE = std::int32_t(0x80000004u);

// The 16 bytes of an identifier, in the order the text form shows them.
struct UUIDBytes {
    std::array<std::uint8_t, 16> bytes{};

    // All zero when the text is not an identifier.
    static UUIDBytes fromString(const QString& text);
    QString toString() const;
    bool isNull() const;
    friend bool operator==(const UUIDBytes&, const UUIDBytes&) = default;
};

}  // namespace cm
