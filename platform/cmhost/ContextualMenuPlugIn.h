#pragma once
// The contextual-menu plug-in interface: the identifiers, the table of
// operations an instance points to first, the factory function a bundle
// exports, and the factory's register of live instances.

#include "AEDescriptor.h"

namespace cm {

inline const QString kContextualMenuTypeIDString = QStringLiteral("2F6522E9-3E66-11D5-80A7-003065B300BC");
inline const QString kContextualMenuInterfaceIDString = QStringLiteral("32997B62-3E66-11D5-BEAB-003065B300BC");
inline const QString IUnknownUUIDString = QStringLiteral("00000000-0000-0000-C000-000000000046");

const UUIDBytes& kContextualMenuTypeID();
const UUIDBytes& kContextualMenuInterfaceID();
const UUIDBytes& IUnknownUUID();

struct ContextualMenuInterfaceStruct {
    void* reserved;
    std::int32_t (*QueryInterface)(void* thisInstance, UUIDBytes iid, void** outInterface);
    std::uint32_t (*AddRef)(void* thisInstance);
    std::uint32_t (*Release)(void* thisInstance);
    OSStatus (*ExamineContext)(void* thisInstance, const AEDesc* inContext, AEDescList* outCommandPairs);
    OSStatus (*HandleSelection)(void* thisInstance, AEDesc* inContext, std::int32_t inCommandID);
    void (*PostMenuCleanup)(void* thisInstance);
};

// An instance begins with a pointer to its table.
inline ContextualMenuInterfaceStruct* interfaceOf(void* instance)
{
    return instance ? *static_cast<ContextualMenuInterfaceStruct**>(instance) : nullptr;
}

using PlugInFactoryFunction = void* (*)(void* allocator, const UUIDBytes* typeID);

void CFPlugInAddInstanceForFactory(const UUIDBytes& factoryID);
void CFPlugInRemoveInstanceForFactory(const UUIDBytes& factoryID);
int instanceCountForFactory(const UUIDBytes& factoryID);

}  // namespace cm
