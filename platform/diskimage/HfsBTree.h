#pragma once
// The leaf records of an HFS+ B-tree, visited along the leaf chain.

#include "HfsFork.h"

#include <functional>
#include <string>

namespace diskimage {

class HfsBTree {
public:
    // Throws ImageError when the header node is damaged.
    explicit HfsBTree(const HfsFork& file);

    // Calls `visit(key, data)` for every leaf record in order. Throws
    // ImageError on damaged nodes. A chain that loops back ends there, with
    // what was read kept: the result is false when leaves the header counts
    // lay beyond the loop, true when the chain was read whole. `reached`,
    // where given, is told after each leaf how many nodes were read, and
    // how many the tree has.
    bool forEachLeafRecord(const std::function<void(const std::string& key, const std::string& data)>& visit,
                           const std::function<void(uint64_t read, uint64_t nodes)>& reached = {}) const;

private:
    const HfsFork& m_file;
    uint32_t m_nodeSize = 0;
    uint32_t m_firstLeaf = 0;
    uint32_t m_lastLeaf = 0;
    uint32_t m_totalNodes = 0;
};

}  // namespace diskimage
