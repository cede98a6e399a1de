#pragma once
// The work list of one extraction: a value (a list whose first element is
// the path on disk to write to) per entry key, walked in ascending order of
// key (entry indexes first, then names). A request of a million entries
// keeps one compact item per entry: no tree of map nodes, and entry indexes
// are told apart by one bit each.

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <deque>
#include <set>
#include <utility>
#include <variant>
#include <vector>

// Work lists are keyed by entry index or by full name, as each format needs.
using HCWorkKey = std::variant<qint64, QString>;

class HCExtractedNodes {
public:
    using value_type = std::pair<HCWorkKey, QVariantList>;
    using const_iterator = std::deque<value_type>::const_iterator;

    HCExtractedNodes() = default;
    HCExtractedNodes(const HCExtractedNodes&) = default;
    HCExtractedNodes& operator=(const HCExtractedNodes&) = default;
    // The list moved from is left empty.
    HCExtractedNodes(HCExtractedNodes&& other);
    HCExtractedNodes& operator=(HCExtractedNodes&& other);

    // Adds the value unless the key is there already; true when added.
    bool tryAdd(HCWorkKey key, QVariantList value);
    // Adds the value, or replaces the one the key has.
    void set(HCWorkKey key, QVariantList value);
    // The key's value; the key must be there (std::out_of_range otherwise).
    const QVariantList& at(const HCWorkKey& key) const;
    bool contains(const HCWorkKey& key) const;

    bool empty() const { return m_items.empty(); }
    std::size_t size() const { return m_items.size(); }
    void clear();

    // In ascending order of key.
    const_iterator begin() const;
    const_iterator end() const;

private:
    bool isIndexKey(const HCWorkKey& key, std::uint64_t* bit) const;
    bool seen(const HCWorkKey& key) const;
    void markSeen(const HCWorkKey& key);
    void sort() const;
    const value_type* find(const HCWorkKey& key) const;

    // Items are sorted when first read in order; keys are unique.
    mutable std::deque<value_type> m_items;
    mutable bool m_sorted = true;
    // Entry indexes 0 ... 2^27 - 1, one bit each; other keys by value.
    std::vector<std::uint64_t> m_indexBits;
    std::set<HCWorkKey> m_otherKeys;
};
