#pragma once
// The XML property lists that the command prints and that images carry:
// a small value tree, a writer and a bounded reader.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace diskimage {

class PlistValue;
using PlistArray = std::vector<PlistValue>;
// Keys keep their insertion order, as the writer prints them.
using PlistDict = std::vector<std::pair<std::string, PlistValue>>;

struct PlistData {
    std::string bytes;
};

class PlistValue {
public:
    PlistValue() : m_value(std::string()) {}
    PlistValue(std::string s) : m_value(std::move(s)) {}
    PlistValue(const char* s) : m_value(std::string(s)) {}
    PlistValue(bool b) : m_value(b) {}
    PlistValue(int64_t i) : m_value(i) {}
    PlistValue(PlistData d) : m_value(std::move(d)) {}
    PlistValue(PlistArray a) : m_value(std::make_shared<PlistArray>(std::move(a))) {}
    PlistValue(PlistDict d) : m_value(std::make_shared<PlistDict>(std::move(d))) {}

    bool isString() const { return std::holds_alternative<std::string>(m_value); }
    bool isDict() const { return std::holds_alternative<std::shared_ptr<PlistDict>>(m_value); }
    bool isArray() const { return std::holds_alternative<std::shared_ptr<PlistArray>>(m_value); }
    bool isData() const { return std::holds_alternative<PlistData>(m_value); }
    bool isBool() const { return std::holds_alternative<bool>(m_value); }
    bool isInteger() const { return std::holds_alternative<int64_t>(m_value); }

    const std::string& string() const { return std::get<std::string>(m_value); }
    bool boolean() const { return std::get<bool>(m_value); }
    int64_t integer() const { return std::get<int64_t>(m_value); }
    const std::string& data() const { return std::get<PlistData>(m_value).bytes; }
    const PlistArray& array() const { return *std::get<std::shared_ptr<PlistArray>>(m_value); }
    const PlistDict& dict() const { return *std::get<std::shared_ptr<PlistDict>>(m_value); }

    // The value under a key of a dictionary; null when absent or not a dictionary.
    const PlistValue* find(const std::string& key) const;

private:
    std::variant<std::string, bool, int64_t, PlistData, std::shared_ptr<PlistArray>, std::shared_ptr<PlistDict>> m_value;
};

std::string writePlist(const PlistValue& root);
// Throws ImageError for anything that is not a well-formed property list.
PlistValue parsePlist(const std::string& xml);

std::string xmlEscape(const std::string& text);

}  // namespace diskimage
