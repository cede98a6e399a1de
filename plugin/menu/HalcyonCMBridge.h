#pragma once
// The bridge between the plug-in's menu side and its object side: the menu
// code reaches the controller, the preferences, the job documents and the
// icon cache only through these functions. All run on the host's main thread.
// Values handed back are the caller's own copies; names, types and nodes stay
// alive through the tree that holds them.

#include "MenuManager.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class VFNode;
class VFNodePtr;

extern "C" {

// Life and settings
int InitializeCocoa();
int CheckForUpdates();
int ShowPreferences();
int OpenHelp();
void SaveDiskIcons();
bool IsMenuIconsShown();
bool IsInvisibleShown();
bool IsBrowseMenuShown();
bool IsAppInstalled();
QStringList GetRecentLocations();
QStringList GetFavoriteLocations();

// Jobs
int AddDocumentAndArchive(const QString& type, const QStringList& paths);
int AddDocumentAndCompress(const QString& type, const QStringList& paths);
int AddDocumentsAndExtract(const QStringList& archives, std::int32_t commandID);
int OpenWithApp(const QStringList& archives);

// Browsing
VFNode* AddAndOpenDocument(const QString& path);
QList<VFNodePtr> CopyChildrenForNode(VFNode* node);
QString GetNameForNode(VFNode* node);
std::uint32_t GetCommandIDForNode(VFNode* node);
int GetInvisibleCountForNode(VFNode* node);
QString GetTypeForNode(VFNode* node);
int GetLeafForNode(VFNode* node);
int IsNodeInvisible(VFNode* node);
cm::MenuIcon GetIconForType(const QString& type);
cm::MenuIcon GetIconForFile(const QString& path);
int ExtractNodeWithCommandID(std::uint32_t commandID);
void DeleteKeyedDocuments();

}  // extern "C"
