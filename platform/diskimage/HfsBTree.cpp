#include "HfsBTree.h"

#include "Bytes.h"
#include "ImageError.h"

#include <unordered_set>

namespace diskimage {

HfsBTree::HfsBTree(const HfsFork& file) : m_file(file)
{
    if (file.size() < 512)
        throw ImageError("a B-tree is damaged");
    std::string header(512, '\0');
    file.read(0, header.data(), header.size());
    const unsigned char* p = bytes(header);
    if (int8_t(p[8]) != 1)
        throw ImageError("a B-tree is damaged");
    m_firstLeaf = be32(p + 24);
    m_lastLeaf = be32(p + 28);
    m_nodeSize = be16(p + 32);
    m_totalNodes = be32(p + 36);
    if (m_nodeSize < 512 || m_nodeSize > 32768 || (m_nodeSize & (m_nodeSize - 1)) != 0
        || uint64_t(m_totalNodes) * m_nodeSize > file.size() + m_nodeSize)
        throw ImageError("a B-tree is damaged");
}

bool HfsBTree::forEachLeafRecord(const std::function<void(const std::string&, const std::string&)>& visit,
                                 const std::function<void(uint64_t, uint64_t)>& reached) const
{
    uint64_t read = 0;
    // The nodes met so far, not a flag for every node the header counts:
    // a few bytes of header can count four billion nodes that are not there.
    std::unordered_set<uint32_t> seen;
    std::string node(m_nodeSize, '\0');
    uint32_t previous = 0;
    for (uint32_t index = m_firstLeaf; index != 0;) {
        if (index >= m_totalNodes || uint64_t(index + 1) * m_nodeSize > m_file.size())
            throw ImageError("a B-tree node lies outside its file");
        // Every record up to here was read once: keep them.
        if (!seen.insert(index).second)
            return previous == m_lastLeaf;
        previous = index;
        m_file.read(uint64_t(index) * m_nodeSize, node.data(), m_nodeSize);
        const unsigned char* p = bytes(node);
        if (int8_t(p[8]) != -1)
            throw ImageError("a B-tree leaf is damaged");
        const uint16_t records = be16(p + 10);
        if (14 + 2 * std::size_t(records) > m_nodeSize)
            throw ImageError("a B-tree leaf is damaged");
        for (uint16_t r = 0; r < records; ++r) {
            const std::size_t start = be16(p + m_nodeSize - 2 * (r + 1));
            const std::size_t end = be16(p + m_nodeSize - 2 * (r + 2));
            if (start < 14 || end > m_nodeSize - 2 * (std::size_t(records) + 1) || end < start + 2)
                throw ImageError("a B-tree record is damaged");
            const std::size_t keyLength = be16(p + start);
            if (start + 2 + keyLength > end)
                throw ImageError("a B-tree record is damaged");
            visit(node.substr(start, 2 + keyLength), node.substr(start + 2 + keyLength, end - start - 2 - keyLength));
        }
        if (reached)
            reached(++read, m_totalNodes);
        index = be32(p);
    }
    return true;
}

}  // namespace diskimage
