// GCC 12 takes the key of a sorted item, a variant moved from a live one,
// for uninitialised: a false alarm of its own inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "HCExtractedNodes.h"

#include "HCNativeNames.h"

#include <algorithm>
#include <stdexcept>

namespace {
// Far beyond the entries of any archive, and only 16 MiB of bits.
constexpr std::uint64_t kIndexBitLimit = std::uint64_t(1) << 27;

// A variant compares by alternative before value, so any index sorts before any name: 7 comes
// before 9, and 9 before "a".
bool keyLess(const HCExtractedNodes::value_type& a, const HCExtractedNodes::value_type& b)
{
    return a.first < b.first;
}
}  // namespace

HCExtractedNodes::HCExtractedNodes(HCExtractedNodes&& other)
    : m_items(std::move(other.m_items))
    , m_sorted(other.m_sorted)
    , m_entries(std::move(other.m_entries))
    , m_entriesSorted(other.m_entriesSorted)
    , m_entryFolder(std::move(other.m_entryFolder))
    , m_paths(std::move(other.m_paths))
    , m_indexBits(std::move(other.m_indexBits))
    , m_otherKeys(std::move(other.m_otherKeys))
{
    // A moved-from container need not be empty, and the two flags were merely copied: clear() puts
    // the source back into the state of a new list, ready for use.
    other.clear();
}

HCExtractedNodes& HCExtractedNodes::operator=(HCExtractedNodes&& other)
{
    if (this != &other) {
        m_items = std::move(other.m_items);
        m_sorted = other.m_sorted;
        m_entries = std::move(other.m_entries);
        m_entriesSorted = other.m_entriesSorted;
        m_entryFolder = std::move(other.m_entryFolder);
        m_paths = std::move(other.m_paths);
        m_indexBits = std::move(other.m_indexBits);
        m_otherKeys = std::move(other.m_otherKeys);
        other.clear();
    }
    return *this;
}

// Chooses where a key is remembered. Indexes from 0 to 2^27 - 1 get a bit; names, negative indexes
// and larger ones go to m_otherKeys. `bit` is written only when the answer is true.
bool HCExtractedNodes::isIndexKey(const HCWorkKey& key, std::uint64_t* bit) const
{
    const qint64* index = std::get_if<qint64>(&key);
    if (!index || *index < 0 || std::uint64_t(*index) >= kIndexBitLimit)
        return false;
    *bit = std::uint64_t(*index);
    return true;
}

bool HCExtractedNodes::seen(const HCWorkKey& key) const
{
    std::uint64_t bit = 0;
    // Index 130 is bit 2 of word 2 (130 / 64 = 2, remainder 2). A word beyond the end of the
    // vector means that the index was not marked.
    if (isIndexKey(key, &bit))
        return bit / 64 < m_indexBits.size() && (m_indexBits[bit / 64] >> (bit % 64) & 1) != 0;
    return m_otherKeys.count(key) != 0;
}

void HCExtractedNodes::markSeen(const HCWorkKey& key, std::size_t position)
{
    std::uint64_t bit = 0;
    if (isIndexKey(key, &bit)) {
        // The vector at least doubles when it grows, so ascending indexes do not resize it at
        // every new word: with 16 words, index 1024 needs a 17th and the vector goes to 32.
        if (bit / 64 >= m_indexBits.size())
            m_indexBits.resize(std::max<std::size_t>(bit / 64 + 1, m_indexBits.size() * 2));
        m_indexBits[bit / 64] |= std::uint64_t(1) << (bit % 64);
        return;
    }
    m_otherKeys.emplace(key, position);
}

bool HCExtractedNodes::tryAdd(HCWorkKey key, QVariantList value)
{
    if (seen(key))
        return false;
    // The position is that of the item about to be appended, so the key must be marked before
    // emplace_back; sort() corrects it later if the items move.
    markSeen(key, m_items.size());
    if (m_sorted && !m_items.empty() && !(m_items.back().first < key))
        m_sorted = false;
    m_items.emplace_back(std::move(key), std::move(value));
    return true;
}

bool HCExtractedNodes::tryAddEntry(HCExtractedEntry entry, QStringView path)
{
    const HCWorkKey key(entry.index);
    if (seen(key))
        return false;
    markSeen(key, kNoItem);
    if (m_entriesSorted && !m_entries.empty() && m_entries.back().index > entry.index)
        m_entriesSorted = false;
    const qsizetype folder = m_entryFolder.size();
    // With the folder "/out", "/out/a/b" is kept as "a/b"; "/outer/b" has no slash at position 4
    // and is kept whole. pathOf() joins with the folder held at that time, so the folder must not
    // change once entries are stored below it.
    entry.belowFolder = folder > 0 && path.size() > folder && path[folder] == u'/' && path.startsWith(m_entryFolder);
    if (entry.belowFolder)
        path = path.sliced(folder + 1);
    entry.pathAt = qsizetype(m_paths.size());
    // Nearly every path is ASCII: its bytes go straight in.
    char16_t all = 0;
    for (const QChar c : path)
        all |= c.unicode();
    if (all < 0x80) {
        m_paths.resize(m_paths.size() + std::size_t(path.size()));
        char* out = m_paths.data() + entry.pathAt;
        for (const QChar c : path)
            *out++ = char(c.unicode());
    } else {
        // Names that are not UTF-8 keep their bytes through the list.
        const QByteArray native = HCEncodeNativeName(path);
        m_paths.insert(m_paths.end(), native.cbegin(), native.cend());
    }
    entry.pathLength = int(qsizetype(m_paths.size()) - entry.pathAt);
    m_entries.push_back(entry);
    return true;
}

QString HCExtractedNodes::pathOf(const HCExtractedEntry& entry) const
{
    const QString path = HCDecodeNativeName(QByteArrayView(m_paths.data() + entry.pathAt, entry.pathLength));
    return entry.belowFolder ? m_entryFolder + u'/' + path : path;
}

const HCExtractedEntries& HCExtractedNodes::entries() const
{
    if (!m_entriesSorted) {
        std::sort(m_entries.begin(), m_entries.end(),
                  [](const HCExtractedEntry& a, const HCExtractedEntry& b) { return a.index < b.index; });
        m_entriesSorted = true;
    }
    return m_entries;
}

QStringList HCExtractedNodes::paths() const
{
    QStringList paths;
    paths.reserve(qsizetype(size()));
    for (const HCExtractedEntry& entry : entries())
        paths << pathOf(entry);
    for (const auto& item : *this)
        paths << item.second.value(0).toString();
    return paths;
}

void HCExtractedNodes::set(HCWorkKey key, QVariantList value)
{
    // find() returns null for a key held by an entry, and the value given is then dropped. For an
    // item only the value is replaced, not the key, so the order holds.
    if (seen(key)) {
        // An entry added by tryAddEntry keeps its place.
        if (const value_type* item = find(key))
            const_cast<value_type*>(item)->second = std::move(value);
        return;
    }
    tryAdd(std::move(key), std::move(value));
}

void HCExtractedNodes::sort() const
{
    if (m_sorted)
        return;
    m_sorted = true;
    // Entry indexes, the common case, are sorted as plain numbers beside their
    // positions, and each item then moves once to its place.
    std::vector<std::pair<qint64, std::size_t>> order;
    order.reserve(m_items.size());
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        // One key that is not an index sends the whole list to the general sort. Nothing has been
        // moved by then, since the items move only after this loop.
        const qint64* index = std::get_if<qint64>(&m_items[i].first);
        if (!index) {
            std::sort(m_items.begin(), m_items.end(), keyLess);
            placeOtherKeys();
            return;
        }
        order.emplace_back(*index, i);
    }
    std::sort(order.begin(), order.end());
    std::deque<value_type> sorted;
    for (const auto& [index, at] : order)
        sorted.push_back(std::move(m_items[at]));
    m_items = std::move(sorted);
    placeOtherKeys();
}

void HCExtractedNodes::placeOtherKeys() const
{
    if (m_otherKeys.empty())
        return;
    std::uint64_t bit = 0;
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (!isIndexKey(m_items[i].first, &bit))
            m_otherKeys.find(m_items[i].first)->second = i;
}

const HCExtractedNodes::value_type* HCExtractedNodes::find(const HCWorkKey& key) const
{
    std::uint64_t bit = 0;
    if (!isIndexKey(key, &bit)) {
        const auto other = m_otherKeys.find(key);
        if (other == m_otherKeys.end() || other->second == kNoItem)
            return nullptr;
        // Sorting rewrites the position inside the map node that `other` points to, without
        // inserting, so the iterator stays valid and its position must be read after this call.
        sort();
        return &m_items[other->second];
    }
    if (!seen(key))
        return nullptr;
    sort();
    const auto found = std::lower_bound(m_items.begin(), m_items.end(), key,
                                        [](const value_type& item, const HCWorkKey& k) { return item.first < k; });
    // A marked index may belong to an entry instead of an item: with items 3 and 7 and entry 5,
    // the search for 5 stops at 7, and the comparison turns that into null.
    return found != m_items.end() && found->first == key ? &*found : nullptr;
}

const QVariantList& HCExtractedNodes::at(const HCWorkKey& key) const
{
    const value_type* item = find(key);
    // An entry's key also ends here, although contains() is true for it: its data is read through
    // entries().
    if (!item)
        throw std::out_of_range("HCExtractedNodes::at");
    return item->second;
}

bool HCExtractedNodes::contains(const HCWorkKey& key) const
{
    return seen(key);
}

void HCExtractedNodes::clear()
{
    m_items = {};
    m_sorted = true;
    m_entries = {};
    m_entriesSorted = true;
    m_entryFolder = {};
    m_paths = {};
    m_indexBits = {};
    m_otherKeys = {};
}

HCExtractedNodes::const_iterator HCExtractedNodes::begin() const
{
    // Sorting may replace the deque's contents, so both begin() and end() do it first: whichever
    // is called first, the two iterators belong to the same order.
    sort();
    return m_items.cbegin();
}

HCExtractedNodes::const_iterator HCExtractedNodes::end() const
{
    sort();
    return m_items.cend();
}
