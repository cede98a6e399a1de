/*
 * Converts between a tree of PlistValue and XML property list text. writePlist puts a fixed header
 * and footer around writeValue, which recurses into arrays and dictionaries; parsePlist gives the
 * text to a Reader, whose value() recurses the same way while one cursor, shared by its methods,
 * moves forward through the text. Input the reader rejects ends in an ImageError from fail(), so a
 * caller gets a complete tree or nothing. Strings are escaped on the way out and unescaped on the
 * way in, and data travels as Base64.
 */
#include "PropertyList.h"

#include "Base64.h"
#include "ImageError.h"

#include <cstring>

namespace diskimage {

// A linear scan, so with duplicate keys, which the reader keeps, the first one wins. The pointer
// leads into the dictionary itself and must not outlive it.
const PlistValue* PlistValue::find(const std::string& key) const
{
    if (!isDict())
        return nullptr;
    for (const auto& [k, v] : dict())
        if (k == key)
            return &v;
    return nullptr;
}

// Quotes are left as they are: the result suits text between tags, not an attribute value.
std::string xmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

void writeValue(std::string& out, const PlistValue& v, int depth)
{
    const std::string indent(std::size_t(depth), '\t');
    if (v.isString()) {
        out += indent + "<string>" + xmlEscape(v.string()) + "</string>\n";
    } else if (v.isBool()) {
        out += indent + (v.boolean() ? "<true/>\n" : "<false/>\n");
    } else if (v.isInteger()) {
        out += indent + "<integer>" + std::to_string(v.integer()) + "</integer>\n";
    } else if (v.isData()) {
        out += indent + "<data>\n" + base64Encode(v.data(), indent) + "\n" + indent + "</data>\n";
    } else if (v.isArray()) {
        out += indent + "<array>\n";
        for (const PlistValue& e : v.array())
            writeValue(out, e, depth + 1);
        out += indent + "</array>\n";
    } else {
        // A dictionary is what remains of the variant's six types. A type added there without a
        // branch here would make v.dict() throw std::bad_variant_access.
        out += indent + "<dict>\n";
        for (const auto& [k, e] : v.dict()) {
            out += indent + "\t<key>" + xmlEscape(k) + "</key>\n";
            writeValue(out, e, depth + 1);
        }
        out += indent + "</dict>\n";
    }
}

// Nesting in images is shallow; a deep one is hostile.
constexpr int kMaxDepth = 64;

// Keeps only a reference to the text, which must outlive the reader. Each method starts at m_pos
// and leaves it just behind what it consumed.
class Reader {
public:
    explicit Reader(const std::string& xml) : m_text(xml) {}

    PlistValue document()
    {
        skipMisc();
        // Matched without the closing bracket, so that attributes such as the version may follow;
        // skipPast then drops them.
        if (!startsWith("<plist"))
            fail();
        skipPast(">");
        skipMisc();
        PlistValue v = value(0);
        skipMisc();
        if (!startsWith("</plist>"))
            fail();
        return v;
    }

private:
    [[noreturn]] void fail() { throw ImageError("the property list is damaged"); }

    // compare() cuts the range at the end of the text, so a short remainder is just unequal. m_pos
    // may equal the text's size but not exceed it, or compare() would throw std::out_of_range.
    bool startsWith(const char* s) const { return m_text.compare(m_pos, std::strlen(s), s) == 0; }
    void skipSpace()
    {
        while (m_pos < m_text.size() && std::strchr(" \t\r\n", m_text[m_pos]))
            ++m_pos;
    }
    void skipPast(const char* s)
    {
        const std::size_t at = m_text.find(s, m_pos);
        if (at == std::string::npos)
            fail();
        m_pos = at + std::strlen(s);
    }
    // Declarations, doctype and comments between elements.
    void skipMisc()
    {
        // The order of the tests matters: "<!" also matches the start of a comment, and would end
        // it at the first ">" inside, where a comment runs to "-->".
        for (;;) {
            skipSpace();
            if (startsWith("<?"))
                skipPast("?>");
            else if (startsWith("<!--"))
                skipPast("-->");
            else if (startsWith("<!"))
                skipPast(">");
            else
                return;
        }
    }
    // The name is everything between the brackets, so "<true/>" gives "true/", and a tag with an
    // attribute matches none of the names value() knows.
    std::string tagName()
    {
        if (m_pos >= m_text.size() || m_text[m_pos] != '<')
            fail();
        const std::size_t end = m_text.find('>', m_pos);
        if (end == std::string::npos)
            fail();
        std::string name = m_text.substr(m_pos + 1, end - m_pos - 1);
        m_pos = end + 1;
        return name;
    }
    std::string textUntil(const std::string& closing)
    {
        const std::size_t end = m_text.find(closing, m_pos);
        if (end == std::string::npos)
            fail();
        std::string raw = m_text.substr(m_pos, end - m_pos);
        m_pos = end + closing.size();
        return unescape(raw);
    }
    std::string unescape(const std::string& raw)
    {
        std::string out;
        out.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // An element or comment inside text is refused, not passed through as characters.
            if (raw[i] == '<')
                fail();
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            const std::size_t semi = raw.find(';', i);
            // At most nine characters between "&" and ";", which is enough for the largest code
            // point: "#x10FFFF" and "#1114111" have eight each.
            if (semi == std::string::npos || semi - i > 10)
                fail();
            const std::string entity = raw.substr(i + 1, semi - i - 1);
            if (entity == "amp") out += '&';
            else if (entity == "lt") out += '<';
            else if (entity == "gt") out += '>';
            else if (entity == "quot") out += '"';
            else if (entity == "apos") out += '\'';
            else if (entity.size() > 1 && entity[0] == '#') appendCodePoint(out, entity);
            else fail();
            // The loop's own increment then steps past the semicolon.
            i = semi;
        }
        return out;
    }
    // Appends the code point as UTF-8, with six bits in each byte after the first. For "#xE9" cp
    // is 0xE9, below 0x800: 0xC0 | 3 gives C3, and 0x80 | 0x29 gives A9.
    void appendCodePoint(std::string& out, const std::string& entity)
    {
        char* end = nullptr;
        const bool hex = entity[1] == 'x';
        const unsigned long cp = std::strtoul(entity.c_str() + (hex ? 2 : 1), &end, hex ? 16 : 10);
        // An entity without digits, such as "#x", parses as 0 and is refused here along with
        // trailing characters and values beyond Unicode.
        if (*end || cp == 0 || cp > 0x10FFFF)
            fail();
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | cp >> 6);
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | cp >> 12);
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | cp >> 18);
            out += char(0x80 | (cp >> 12 & 0x3F));
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    PlistValue value(int depth)
    {
        // The root has depth 0, so 65 levels pass and the next one fails. This bounds the
        // recursion, and with it the stack that an input can use up.
        if (depth > kMaxDepth)
            fail();
        skipMisc();
        const std::string tag = tagName();
        if (tag == "string")
            return textUntil("</string>");
        if (tag == "string/")
            return std::string();
        if (tag == "key")
            fail();
        if (tag == "true/")
            return true;
        if (tag == "false/")
            return false;
        if (tag == "integer") {
            const std::string t = textUntil("</integer>");
            char* end = nullptr;
            // Base 0 lets a prefix choose the base: "0x1F" is read as 31.
            const long long n = std::strtoll(t.c_str(), &end, 0);
            if (t.empty() || *end)
                fail();
            return int64_t(n);
        }
        // Reals and dates have no type of their own in PlistValue. They become strings, and
        // writing the tree again gives them <string> tags.
        if (tag == "real")
            return textUntil("</real>");
        if (tag == "date")
            return textUntil("</date>");
        if (tag == "data") {
            auto bytes = base64Decode(textUntil("</data>"));
            if (!bytes)
                fail();
            return PlistData{std::move(*bytes)};
        }
        if (tag == "data/")
            return PlistData{};
        if (tag == "array/")
            return PlistArray{};
        if (tag == "dict/")
            return PlistDict{};
        if (tag == "array") {
            PlistArray items;
            for (;;) {
                skipMisc();
                // Tested before value(), which would take the closing tag for an unknown element
                // and fail. The 8 below is the length of "</array>".
                if (startsWith("</array>")) {
                    m_pos += 8;
                    return items;
                }
                items.push_back(value(depth + 1));
            }
        }
        if (tag == "dict") {
            PlistDict entries;
            for (;;) {
                skipMisc();
                if (startsWith("</dict>")) {
                    m_pos += 7;
                    return entries;
                }
                if (tagName() != "key")
                    fail();
                // Read in a statement of its own, because the key has to be consumed before its
                // value and function arguments have no fixed order of evaluation.
                std::string key = textUntil("</key>");
                entries.emplace_back(std::move(key), value(depth + 1));
            }
        }
        fail();
    }

    const std::string& m_text;
    std::size_t m_pos = 0;
};

}  // namespace

std::string writePlist(const PlistValue& root)
{
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    writeValue(out, root, 0);
    out += "</plist>\n";
    return out;
}

PlistValue parsePlist(const std::string& xml)
{
    Reader reader(xml);
    return reader.document();
}

}  // namespace diskimage
