#pragma once
// The leaf records of an HFS+ B-tree, visited along the leaf chain.

#include "HfsFork.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace diskimage {

class HfsBTree {
public:
    // Throws ImageError when the header node is damaged.
    explicit HfsBTree(const HfsFork& file);

    // Calls `visit(key, data)` for every leaf record in order. A chain that
    // loops back ends there, with what was read kept: the result is false
    // when leaves the header counts lay beyond the loop, true when the
    // chain was read whole. A leaf that cannot be read (a damaged chunk
    // of the image) or is damaged loses its records alone: `lost` is told
    // why, and the walk goes on at the leaf after it as the index nodes
    // list them. `reached`, where given, is told after each leaf how many
    // nodes were read, and how many the tree has.
    bool forEachLeafRecord(const std::function<void(const std::string& key, const std::string& data)>& visit,
                           const std::function<void(uint64_t read, uint64_t nodes)>& reached = {},
                           const std::function<void(const std::string& why)>& lost = {}) const;

private:
    // A record's key (with its length field) and data, as places in a node.
    struct Slot {
        std::size_t key = 0;
        std::size_t keyLength = 0;
        std::size_t data = 0;
        std::size_t dataLength = 0;
    };
    // Reads the node, a leaf or an index node, and its records' places;
    // the reason it cannot be used, empty when it can.
    std::string readNode(uint32_t index, std::string& node, std::vector<Slot>& slots) const;
    // The leaves in key order as the index nodes below the root list them,
    // each once; nodes that cannot be read are passed over.
    std::vector<uint32_t> leavesByIndex() const;

    const HfsFork& m_file;
    uint32_t m_nodeSize = 0;
    uint32_t m_rootNode = 0;
    uint32_t m_firstLeaf = 0;
    uint32_t m_lastLeaf = 0;
    uint32_t m_totalNodes = 0;
    // Index keys take their own lengths, else the tree's longest.
    bool m_variableIndexKeys = false;
    uint16_t m_maxKeyLength = 0;
};

}  // namespace diskimage
