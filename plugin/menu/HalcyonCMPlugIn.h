#pragma once
// HalcyonCM's entry as a contextual-menu plug-in: the factory the host
// calls, the instance with its reference count, and the three operations of
// the contextual-menu interface. Exported with C linkage.

#include "ContextualMenuPlugIn.h"

inline const QString HalcyonCMFactoryIDString = QStringLiteral("3B9D5E21-6C47-4F0A-8E12-9A7C4D6B2F85");

struct HalcyonCMPlugInType {
    cm::ContextualMenuInterfaceStruct* interface;
    cm::UUIDBytes* factoryID;
    std::uint32_t refCount;
};

extern "C" {

void* HalcyonCMPlugInFactory(void* allocator, const cm::UUIDBytes* typeID);
std::int32_t HalcyonCMPlugInQueryInterface(void* thisInstance, cm::UUIDBytes iid, void** outInterface);
std::uint32_t HalcyonCMPlugInAddRef(void* thisInstance);
std::uint32_t HalcyonCMPlugInRelease(void* thisInstance);
cm::OSStatus HalcyonCMPlugInExamineContext(void* thisInstance, const cm::AEDesc* inContext,
                                           cm::AEDescList* outCommandPairs);
cm::OSStatus HalcyonCMPlugInHandleSelection(void* thisInstance, cm::AEDesc* inContext, std::int32_t inCommandID);
void HalcyonCMPlugInPostMenuCleanup(void* thisInstance);

}  // extern "C"

// State shared with the menu code.
namespace HCMPlugInState {
// The selected archives of the menu being shown; none outside a menu.
QStringList* selectedArchives();
void setSelectedArchives(const QStringList& archives);
bool isPathFinder();
// Menus examined and not yet cleaned up.
int openMenuCount();
}  // namespace HCMPlugInState
