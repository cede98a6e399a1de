#include "HfsBTree.h"

#include "Bytes.h"
#include "ImageError.h"

#include <unordered_map>
#include <unordered_set>

namespace diskimage {

namespace {
constexpr int8_t kLeafNode = -1;
constexpr int8_t kIndexNode = 0;
constexpr uint32_t kVariableIndexKeys = 0x4;
}  // namespace

HfsBTree::HfsBTree(const HfsFork& file) : m_file(file)
{
    if (file.size() < 512)
        throw ImageError("a B-tree is damaged");
    std::string header(512, '\0');
    file.read(0, header.data(), header.size());
    const unsigned char* p = bytes(header);
    if (int8_t(p[8]) != 1)
        throw ImageError("a B-tree is damaged");
    m_rootNode = be32(p + 16);
    m_firstLeaf = be32(p + 24);
    m_lastLeaf = be32(p + 28);
    m_nodeSize = be16(p + 32);
    m_maxKeyLength = be16(p + 34);
    m_totalNodes = be32(p + 36);
    m_variableIndexKeys = (be32(p + 52) & kVariableIndexKeys) != 0;
    if (m_nodeSize < 512 || m_nodeSize > 32768 || (m_nodeSize & (m_nodeSize - 1)) != 0
        || uint64_t(m_totalNodes) * m_nodeSize > file.size() + m_nodeSize)
        throw ImageError("a B-tree is damaged");
}

std::string HfsBTree::readNode(uint32_t index, std::string& node, std::vector<Slot>& slots) const
{
    slots.clear();
    if (index >= m_totalNodes || uint64_t(index + 1) * m_nodeSize > m_file.size())
        return "it lies outside its file";
    try {
        m_file.read(uint64_t(index) * m_nodeSize, node.data(), m_nodeSize);
    } catch (const ImageError& e) {
        return e.what();
    }
    const unsigned char* p = bytes(node);
    const int8_t kind = int8_t(p[8]);
    if (kind != kLeafNode && kind != kIndexNode)
        return "it is damaged";
    const uint16_t records = be16(p + 10);
    if (14 + 2 * std::size_t(records) > m_nodeSize)
        return "it is damaged";
    // Every record is checked before any is used: a node is read whole or not at all.
    for (uint16_t r = 0; r < records; ++r) {
        const std::size_t start = be16(p + m_nodeSize - 2 * (r + 1));
        const std::size_t end = be16(p + m_nodeSize - 2 * (r + 2));
        if (start < 14 || end > m_nodeSize - 2 * (std::size_t(records) + 1) || end < start + 2)
            return "a record in it is damaged";
        std::size_t keyLength = be16(p + start);
        if (kind == kIndexNode && !m_variableIndexKeys)
            keyLength = m_maxKeyLength;
        if (start + 2 + keyLength > end)
            return "a record in it is damaged";
        slots.push_back({start, 2 + keyLength, start + 2 + keyLength, end - start - 2 - keyLength});
    }
    return {};
}

std::vector<uint32_t> HfsBTree::leavesByIndex() const
{
    std::vector<uint32_t> leaves;
    // Each node once, however often index records name it: no cycle or
    // fan-out reads more nodes than the tree has.
    std::unordered_set<uint32_t> seen;
    std::string node(m_nodeSize, '\0');
    std::vector<Slot> slots;
    std::vector<uint32_t> pending{m_rootNode};
    while (!pending.empty()) {
        const uint32_t index = pending.back();
        pending.pop_back();
        if (index == 0 || !seen.insert(index).second || !readNode(index, node, slots).empty())
            continue;
        if (int8_t(node[8]) == kLeafNode) {
            leaves.push_back(index);
            continue;
        }
        // Children in key order: the first is taken first.
        for (auto it = slots.rbegin(); it != slots.rend(); ++it)
            if (it->dataLength >= 4 && !seen.count(be32(bytes(node, it->data))))
                pending.push_back(be32(bytes(node, it->data)));
    }
    return leaves;
}

bool HfsBTree::forEachLeafRecord(const std::function<void(const std::string&, const std::string&)>& visit,
                                 const std::function<void(uint64_t, uint64_t)>& reached,
                                 const std::function<void(const std::string&)>& lost) const
{
    uint64_t read = 0;
    // The nodes met so far, not a flag for every node the header counts:
    // a few bytes of header can count four billion nodes that are not there.
    std::unordered_set<uint32_t> seen;
    std::string node(m_nodeSize, '\0');
    std::vector<Slot> slots;
    // Made at the first leaf lost, to find the one after it: the leaves in
    // the index's order, and where each stands in it.
    std::vector<uint32_t> byIndex;
    std::unordered_map<uint32_t, std::size_t> placeOf;
    bool indexRead = false;
    uint32_t previous = 0;
    for (uint32_t index = m_firstLeaf; index != 0;) {
        // Every record up to here was read once: keep them.
        if (!seen.insert(index).second)
            return previous == m_lastLeaf;
        const std::string why = readNode(index, node, slots);
        if (why.empty() && int8_t(node[8]) == kLeafNode) {
            previous = index;
            for (const Slot& s : slots)
                visit(node.substr(s.key, s.keyLength), node.substr(s.data, s.dataLength));
            if (reached)
                reached(++read, m_totalNodes);
            index = be32(bytes(node));
            continue;
        }
        if (lost)
            lost(why.empty() ? "it is damaged" : why);
        if (!indexRead) {
            byIndex = leavesByIndex();
            for (std::size_t i = 0; i < byIndex.size(); ++i)
                placeOf.emplace(byIndex[i], i);
            indexRead = true;
        }
        // The leaf the index lists after the lost one, else after the last
        // one read, else its first not read yet.
        auto place = placeOf.find(index);
        if (place == placeOf.end() && previous)
            place = placeOf.find(previous);
        std::size_t next = place == placeOf.end() ? 0 : place->second + 1;
        while (next < byIndex.size() && seen.count(byIndex[next]))
            ++next;
        index = next < byIndex.size() ? byIndex[next] : 0;
    }
    return true;
}

}  // namespace diskimage
