#include "Base64.h"

namespace diskimage {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64Encode(const std::string& data, const std::string& lineIndent)
{
    std::string out;
    out.reserve(data.size() * 4 / 3 + data.size() / 39 * (lineIndent.size() + 1) + 8);
    std::size_t column = 0;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, data.size() - i);
        uint32_t v = uint32_t(uint8_t(data[i])) << 16;
        if (n > 1) v |= uint32_t(uint8_t(data[i + 1])) << 8;
        if (n > 2) v |= uint8_t(data[i + 2]);
        if (column == 0) out += lineIndent;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += n > 1 ? kAlphabet[v >> 6 & 63] : '=';
        out += n > 2 ? kAlphabet[v & 63] : '=';
        column += 4;
        if (column == 52 && i + 3 < data.size()) {
            out += '\n';
            column = 0;
        }
    }
    return out;
}

std::optional<std::string> base64Decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t accumulator = 0;
    int bits = 0;
    bool ended = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        if (c == '=') {
            ended = true;
            continue;
        }
        const int v = valueOf(c);
        if (v < 0 || ended)
            return std::nullopt;
        accumulator = accumulator << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char(accumulator >> bits & 0xFF);
        }
    }
    return out;
}

}  // namespace diskimage
