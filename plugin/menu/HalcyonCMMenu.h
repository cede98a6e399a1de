#pragma once
// HalcyonCM's part of the contextual menu: the command list it hands the
// host for a selection, and the menu event handler that turns its marker
// items into live submenus (an archive's contents, the recent and favorite
// destinations) as they open, and acts on the items it inserted itself.

#include "AEDescriptor.h"
#include "CarbonEvents.h"

class VFNode;

inline const QString HCMNameMarker = QStringLiteral("com.vantor.HalcyonCM.Name");
inline const QString HCMContentsMarker = QStringLiteral("com.vantor.HalcyonCM.Contents");
inline const QString HCMRecentMarker = QStringLiteral("com.vantor.HalcyonCM.Recent");
inline const QString HCMRecent2Marker = QStringLiteral("com.vantor.HalcyonCM.2Recent");
inline const QString HCMFavoritesMarker = QStringLiteral("com.vantor.HalcyonCM.Favorites");
inline const QString HCMFavorites2Marker = QStringLiteral("com.vantor.HalcyonCM.2Favorites");

extern "C" {

cm::OSStatus CreateHalcyonSubmenu(const cm::AEDesc* context, cm::AEDescList* commandList);
cm::OSStatus AddCommandToAEDescList(const QString& title, std::int32_t commandID, cm::AEDescList* list);
cm::OSStatus HandleMenuEvent(cm::EventHandlerCallRef handlerCallRef, cm::EventRef event, void* userData);
void PopulateIconAndInvisibleMenuWithNode(const cm::MenuRef& menu, VFNode* node);
void PopulateIconAndNotInvisibleMenuWithNode(const cm::MenuRef& menu, VFNode* node);
void PopulateNotIconAndInvisibleMenuWithNode(const cm::MenuRef& menu, VFNode* node);
void PopulateNotIconAndNotInvisibleMenuWithNode(const cm::MenuRef& menu, VFNode* node);
int StringComparator(const QString& value1, const QString& value2, void* context);

}  // extern "C"
