#pragma once
// Which browse document a chosen command id belongs to. Ids are the
// document key x 10,000,000 + an entry index, kept as the listing made them;
// but 32-bit ids wrap for keys above 429, an archive of 10,000,000 entries
// runs into the next key's block, and synthesized folders sit below their
// own block. So the id is looked up exactly in every document: the one that
// holds it is the answer, and an id that none or several hold is nobody's.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace HCMBrowseIDLookup {

// keys: the keyed documents; holds(key, id): whether that document's
// nodesByID has the id.
template <typename Key>
std::optional<Key> holderOf(std::uint32_t id, const std::vector<Key>& keys,
                            const std::function<bool(const Key&, std::uint32_t)>& holds)
{
    std::optional<Key> holder;
    for (const Key& key : keys) {
        if (!holds(key, id))
            continue;
        if (holder)
            return std::nullopt;
        holder = key;
    }
    return holder;
}

}  // namespace HCMBrowseIDLookup
