#pragma once
// The work list of one extraction: a value (a list whose first element is
// the path on disk to write to) per entry key, walked in ascending order of
// key (entry indexes first, then names). A request of a million entries
// keeps one compact item per entry: no tree of map nodes, and entry indexes
// are told apart by one bit each.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariantList>

#include "VFHugePageAllocator.h"

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

// Work lists are keyed by entry index or by full name, as each format needs.
using HCWorkKey = std::variant<qint64, QString>;

struct HCWorkKeyHash {
    std::size_t operator()(const HCWorkKey& key) const
    {
        if (const qint64* index = std::get_if<qint64>(&key))
            return std::hash<qint64>()(*index);
        return qHash(std::get<QString>(key));
    }
};

// An entry of a family keyed by entry index, as that family's extraction
// reads it, held by value in one array: tens of thousands of small files
// cost no allocation each. Its path lies in the list's block of paths, in
// UTF-8 and below the list's entry folder where it lies there: every page
// of memory first touched costs more than most entries' own work.
struct HCExtractedEntry {
    qint64 index = 0;
    qint64 partner = -1;  // the index of its AppleDouble partner, or -1
    qint64 seconds = 0;   // its date, where `dated`
    qsizetype pathAt = 0;
    int pathLength = 0;
    bool belowFolder = false;
    bool dated = false;
    bool leaf = false;
};

// Large ones on huge pages: tens of thousands of entries are megabytes.
using HCExtractedEntries = std::vector<HCExtractedEntry, VFHugePageAllocator<HCExtractedEntry>>;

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
    // Adds the value, or replaces the one the key has (not an entry's).
    void set(HCWorkKey key, QVariantList value);
    // The key's value; the key must be there (std::out_of_range otherwise).
    const QVariantList& at(const HCWorkKey& key) const;
    bool contains(const HCWorkKey& key) const;

    // The folder that the paths of the entries added next mostly lie below:
    // it is held once, not with each.
    void setEntryFolder(const QString& folder) { m_entryFolder = folder; }
    // Adds the entry with this path on disk (the entry's own path fields are
    // set here), unless its index is there already; true when added.
    bool tryAddEntry(HCExtractedEntry entry, QStringView path);
    // The entries added by tryAddEntry, in ascending order of index.
    const HCExtractedEntries& entries() const;
    QString pathOf(const HCExtractedEntry& entry) const;
    // The same as the system names it, below entryFolder() where the entry
    // lies there (entry.belowFolder), without a round trip through text.
    QByteArrayView nativePathOf(const HCExtractedEntry& entry) const
    {
        return QByteArrayView(m_paths.data() + entry.pathAt, entry.pathLength);
    }
    const QString& entryFolder() const { return m_entryFolder; }
    // The path on disk of every entry (in order of index), then of every item
    // (in order of key).
    QStringList paths() const;

    bool empty() const { return m_items.empty() && m_entries.empty(); }
    std::size_t size() const { return m_items.size() + m_entries.size(); }
    void clear();

    // The items added by tryAdd and set, in ascending order of key.
    const_iterator begin() const;
    const_iterator end() const;

private:
    bool isIndexKey(const HCWorkKey& key, std::uint64_t* bit) const;
    bool seen(const HCWorkKey& key) const;
    void markSeen(const HCWorkKey& key, std::size_t position);
    void sort() const;
    void placeOtherKeys() const;
    const value_type* find(const HCWorkKey& key) const;

    // Items are sorted when first read in order; keys are unique.
    mutable std::deque<value_type> m_items;
    mutable bool m_sorted = true;
    mutable HCExtractedEntries m_entries;
    mutable bool m_entriesSorted = true;
    QString m_entryFolder;
    std::vector<char, VFHugePageAllocator<char>> m_paths;
    // Entry indexes 0 ... 2^27 - 1, one bit each; other keys by value, each
    // with its item's place in m_items once sorted (kNoItem for an entry's).
    // Names are found by hash: full paths share long beginnings, and
    // comparing them was most of a name-keyed list's cost.
    static constexpr std::size_t kNoItem = SIZE_MAX;
    std::vector<std::uint64_t> m_indexBits;
    mutable std::unordered_map<HCWorkKey, std::size_t, HCWorkKeyHash> m_otherKeys;
};
