/*
 * Hands out the parsed identifiers and counts live instances for each factory ID. A count is
 * stored only while it is above zero, so a factory without an entry reads as 0.
 */
#include "ContextualMenuPlugIn.h"

#include <map>

namespace cm {

const UUIDBytes& kContextualMenuTypeID()
{
    // Parsed once, at the first call.
    static const UUIDBytes id = UUIDBytes::fromString(kContextualMenuTypeIDString);
    return id;
}

const UUIDBytes& kContextualMenuInterfaceID()
{
    static const UUIDBytes id = UUIDBytes::fromString(kContextualMenuInterfaceIDString);
    return id;
}

const UUIDBytes& IUnknownUUID()
{
    static const UUIDBytes id = UUIDBytes::fromString(IUnknownUUIDString);
    return id;
}

namespace {
std::map<std::array<std::uint8_t, 16>, int>& instances()
{
    static std::map<std::array<std::uint8_t, 16>, int> counts;
    return counts;
}
}  // namespace

void CFPlugInAddInstanceForFactory(const UUIDBytes& factoryID)
{
    ++instances()[factoryID.bytes];
}

void CFPlugInRemoveInstanceForFactory(const UUIDBytes& factoryID)
{
    auto found = instances().find(factoryID.bytes);
    // Removing for a factory without an entry does nothing; after two adds, the second remove
    // erases the entry.
    if (found != instances().end() && --found->second <= 0)
        instances().erase(found);
}

int instanceCountForFactory(const UUIDBytes& factoryID)
{
    const auto found = instances().find(factoryID.bytes);
    return found == instances().end() ? 0 : found->second;
}

}  // namespace cm
