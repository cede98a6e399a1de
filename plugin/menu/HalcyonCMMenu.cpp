/*
 * Builds the command list for a selection and fills parts of it later, as the user opens them.
 * CreateHalcyonSubmenu runs first and plants titles that begin with a marker. When a menu holding
 * one opens, HandleMenuEvent passes it to populateMenu, which gives the item a readable title and
 * a one-item submenu with a second marker. Opening that submenu replaces the second marker with
 * the archive's entries or the list of locations. The path of a browsed archive travels inside the
 * item titles, while the archives to extract wait in HCMPlugInState until a location is chosen.
 */
#include "HalcyonCMMenu.h"

#include "AliasResolution.h"
#include "ArchiveExtensions.h"
#include "HalcyonCMBridge.h"
#include "HalcyonCMPlugIn.h"
#include "VFNode.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace {

// Wraps the finished list in a record with its title and appends that record to the outer list.
// The first failing call skips the ones after it, and its status is returned. The items must be
// complete before the call, as the callers here add nothing to them afterwards.
cm::OSStatus addSubmenu(const QString& title, const cm::AEDescList& items, cm::AEDescList* list)
{
    cm::AERecord record;
    cm::OSStatus status = cm::AECreateList(true, &record);
    const QByteArray text = title.toUtf8();
    if (!status)
        status = cm::AEPutParamPtr(&record, cm::keyAEName, cm::typeChar, text.constData(), text.size());
    if (!status)
        status = cm::AEPutParamDesc(&record, cm::keyContextualMenuSubmenu, &items);
    // Index 0 means append, so items appear in the order they are added.
    if (!status)
        status = cm::AEPutDesc(list, 0, &record);
    return status;
}

// A title of a single dash is drawn as a dividing line. Its command -1 matches no case in
// HalcyonCMPlugInHandleSelection.
cm::OSStatus addSeparator(cm::AEDescList* list)
{
    return AddCommandToAEDescList(QStringLiteral("-"), -1, list);
}

// Returns the text after the last slash, so "/home/docs/a.zip" gives "a.zip". A path that ends in
// a slash gives an empty string.
QString lastComponent(const QString& path)
{
    return QUrl::fromLocalFile(path).fileName();
}

// The item's new title: Path Finder wants the item deleted and inserted anew.
void retitle(const cm::MenuRef& menu, int index, const QString& title)
{
    if (HCMPlugInState::isPathFinder()) {
        cm::DeleteMenuItem(menu, index);
        // Inserting after index - 1 puts the new item back in the old position, so the caller's
        // index and item count still hold.
        cm::InsertMenuItemTextWithCFString(menu, title, index - 1, 0, 0);
    } else {
        cm::SetMenuItemTextWithCFString(menu, index, title);
    }
}

// The submenu makes the item a parent, and its opening raises a second populate event, in which
// populateMenu finds the marker. Nothing is read from an archive or the preferences before that.
void attachMarkerSubmenu(const cm::MenuRef& menu, int index, const QString& marker)
{
    cm::MenuRef submenu = cm::CreateNewMenu();
    cm::AppendMenuItemTextWithCFString(submenu, marker, 0, 0, nullptr);
    cm::SetMenuItemHierarchicalMenu(menu, index, submenu);
}

// Adds the node's entries and, by recursion, the whole tree below them in one pass. These submenus
// hold no markers, so they need no further filling when they open.
void populateWithNode(const cm::MenuRef& menu, VFNode* node, bool icons, bool invisible)
{
    // The list must outlive the loop, which works with raw pointers taken from it.
    const QList<VFNodePtr> children = CopyChildrenForNode(node);
    qsizetype count = children.size();
    // Hidden entries are left out by cutting the tail of the list, which relies on them being
    // sorted last. With 10 children and an invisible count of 3, only indexes 0 to 6 are added.
    // The clamp keeps a wrong count from giving a negative or too large limit.
    if (!invisible)
        count = std::clamp<qsizetype>(count - GetInvisibleCountForNode(node), 0, count);
    for (qsizetype i = 0; i < count; ++i) {
        VFNode* child = children.at(i).get();
        int index = 0;
        // The parent-choosable attribute lets a folder be picked itself although it has a submenu.
        // Its command ID later comes back to HandleMenuEvent, which passes it to
        // ExtractNodeWithCommandID.
        cm::AppendMenuItemTextWithCFString(menu, GetNameForNode(child), cm::kMenuItemAttrSubmenuParentChoosable,
                                           GetCommandIDForNode(child), &index);
        if (icons)
            cm::SetMenuItemIconHandle(menu, index, cm::kMenuCGImageRefType, GetIconForType(GetTypeForNode(child)));
        // A folder without entries is no leaf either, so it gets an empty submenu.
        if (!GetLeafForNode(child)) {
            cm::MenuRef submenu = cm::CreateNewMenu();
            populateWithNode(submenu, child, icons, invisible);
            cm::SetMenuItemHierarchicalMenu(menu, index, submenu);
        }
    }
}

// Turns the marker submenu into the archive's listing. Since the marker is removed here, opening
// the same submenu again finds nothing to expand and does not fill it twice.
void populateContents(const cm::MenuRef& menu, int index, const QString& path)
{
    // The marker is the only item of its submenu: it goes, the path stays.
    cm::SetMenuItemTextWithCFString(menu, index, path);
    // The path is read back from item 1 before that item is deleted. This works because the marker
    // is the sole item, so its index is 1 as well.
    QString archive;
    cm::CopyMenuItemTextAsCFString(menu, 1, &archive);
    cm::DeleteMenuItem(menu, 1);
    VFNode* root = AddAndOpenDocument(archive);
    const bool icons = IsMenuIconsShown();
    const bool invisible = IsInvisibleShown();
    // The root is tested for null first, because the next branch calls a method on it. Both
    // messages are disabled items with command 0, so they cannot be chosen.
    if (!root) {
        cm::AppendMenuItemTextWithCFString(menu, QStringLiteral("Not an archive"), cm::kMenuItemAttrDisabled, 0, nullptr);
    } else if (root->numberOfChildren() == 0
               && GetNameForNode(root).compare(QStringLiteral("._."), Qt::CaseInsensitive) == 0) {
        cm::AppendMenuItemTextWithCFString(menu, QStringLiteral("Archive is open protected"), cm::kMenuItemAttrDisabled,
                                           0, nullptr);
    } else if (icons && invisible) {
        PopulateIconAndInvisibleMenuWithNode(menu, root);
    } else if (icons) {
        PopulateIconAndNotInvisibleMenuWithNode(menu, root);
    } else if (invisible) {
        PopulateNotIconAndInvisibleMenuWithNode(menu, root);
    } else {
        PopulateNotIconAndNotInvisibleMenuWithNode(menu, root);
    }
}

// Replaces the marker with one item for each stored location, showing its last path component
// only. The command ID carries the position in the list, so the order here must match the one used
// when the ID is turned back into a location.
void populateLocations(const cm::MenuRef& menu, int index, const QString& payload, bool favorites)
{
    cm::SetMenuItemTextWithCFString(menu, index, payload);
    cm::DeleteMenuItem(menu, 1);
    const bool icons = IsMenuIconsShown();
    const QStringList locations = favorites ? GetFavoriteLocations() : GetRecentLocations();
    // Recent locations take 28010 to 28019 and favorites 28020 to 28039, so the third favorite
    // gets 28022. The capacities keep the two ranges apart and inside the one HandleMenuEvent
    // tests for; further locations are dropped.
    const int first = favorites ? 28020 : 28010;
    const int capacity = favorites ? 20 : 10;
    for (int i = 0; i < locations.size() && i < capacity; ++i) {
        int added = 0;
        cm::AppendMenuItemTextWithCFString(menu, lastComponent(locations.at(i)), 0, std::uint32_t(first + i), &added);
        if (icons)
            cm::SetMenuItemIconHandle(menu, added, cm::kMenuCGImageRefType, GetIconForFile(locations.at(i)));
    }
}

// Looks at each item's title and acts on those that start with a marker; other items stay as they
// are. No marker is the beginning of another, so the order of the tests does not matter.
void populateMenu(const cm::MenuRef& menu)
{
    // Items are numbered from 1. The count may be read once, because retitling keeps it the same,
    // and the branches that add items work on a submenu whose only item was the marker.
    const int count = cm::CountMenuItems(menu);
    for (int index = 1; index <= count; ++index) {
        QString text;
        if (cm::CopyMenuItemTextAsCFString(menu, index, &text) != cm::noErr)
            continue;
        if (text.startsWith(HCMNameMarker)) {
            const QString path = text.mid(HCMNameMarker.size());
            retitle(menu, index, lastComponent(path));
            attachMarkerSubmenu(menu, index, HCMContentsMarker + path);
        } else if (text.startsWith(HCMContentsMarker)) {
            populateContents(menu, index, text.mid(HCMContentsMarker.size()));
        } else if (text.startsWith(HCMRecentMarker)) {
            const QString payload = text.mid(HCMRecentMarker.size());
            retitle(menu, index, payload);
            attachMarkerSubmenu(menu, index, HCMRecent2Marker + payload);
        } else if (text.startsWith(HCMRecent2Marker)) {
            populateLocations(menu, index, text.mid(HCMRecent2Marker.size()), false);
        } else if (text.startsWith(HCMFavoritesMarker)) {
            const QString payload = text.mid(HCMFavoritesMarker.size());
            retitle(menu, index, payload);
            attachMarkerSubmenu(menu, index, HCMFavorites2Marker + payload);
        } else if (text.startsWith(HCMFavorites2Marker)) {
            populateLocations(menu, index, text.mid(HCMFavorites2Marker.size()), true);
        }
    }
}

}  // namespace

extern "C" {

// Appends a plain item with its command ID. The title goes in as UTF-16 and its length is given in
// bytes, two for each code unit: "ZIP" is 6 bytes, without a terminator.
cm::OSStatus AddCommandToAEDescList(const QString& title, std::int32_t commandID, cm::AEDescList* list)
{
    cm::AERecord record;
    cm::OSStatus status = cm::AECreateList(true, &record);
    if (!status)
        status = cm::AEPutParamPtr(&record, cm::keyAEName, cm::typeUnicodeText, title.utf16(), title.size() * 2);
    if (!status)
        status = cm::AEPutParamPtr(&record, cm::keyContextualMenuCommandID, cm::typeSInt32, &commandID, sizeof commandID);
    if (!status)
        status = cm::AEPutDesc(list, 0, &record);
    return status;
}

// Compares by code unit, so "Z.zip" sorts before "a.zip", and reduces the result to -1, 0 or 1.
// The context is ignored.
int StringComparator(const QString& value1, const QString& value2, void* /*context*/)
{
    const int order = QString::compare(value1, value2, Qt::CaseSensitive);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Collects everything for the "Halcyon" submenu in inner and attaches it near the end, once it is
// complete. Each command ID used here needs its case in HalcyonCMPlugInHandleSelection.
cm::OSStatus CreateHalcyonSubmenu(const cm::AEDesc* context, cm::AEDescList* commandList)
{
    QStringList browseList;
    cm::AEDescList inner;
    cm::OSStatus status = cm::AECreateList(false, &inner);
    if (status)
        return status;
    addSeparator(commandList);

    cm::AEDescList archive;
    cm::AECreateList(false, &archive);
    AddCommandToAEDescList(QStringLiteral("ZIP"), 26000, &archive);
    addSeparator(&archive);
    AddCommandToAEDescList(QStringLiteral("TAR"), 26001, &archive);
    AddCommandToAEDescList(QStringLiteral("GZIP Compressed TAR"), 26002, &archive);
    AddCommandToAEDescList(QStringLiteral("BZIP2 Compressed TAR"), 26003, &archive);
    AddCommandToAEDescList(QStringLiteral("UNIX Compressed TAR"), 26004, &archive);
    if ((status = addSubmenu(QStringLiteral("Archive"), archive, &inner)))
        return status;

    cm::AEDescList image;
    cm::AECreateList(false, &image);
    AddCommandToAEDescList(QStringLiteral("DMG Disk Image"), 26008, &image);
    AddCommandToAEDescList(QStringLiteral("ISO Disk Image"), 26014, &image);
    if ((status = addSubmenu(QStringLiteral("Make Image"), image, &inner)))
        return status;

    long count = 0;
    // Without a countable selection the items that depend on it are left out, but Archive, Make
    // Image and the general commands are still offered.
    if (context && cm::AECountItems(context, &count) == cm::noErr) {
        bool nonFolderSelected = false;
        for (long i = 1; i <= count; ++i) {
            cm::AEDesc alias;
            // An item that cannot be had as an alias, or whose alias does not resolve, is skipped
            // without ending the loop.
            if (cm::AEGetNthDesc(context, i, cm::typeAlias, nullptr, &alias) != cm::noErr
                || alias.descriptorType != cm::typeAlias)
                continue;
            QString path;
            std::uint16_t flags = 0;
            if (cm::resolveAlias(alias, &path, &flags) != cm::noErr)
                continue;
            if (!(flags & cm::kFSNodeIsDirectoryMask))
                nonFolderSelected = true;
            // Only a file is an archive: a pipe of that name would never end its reading.
            const QFileInfo info(path);
            // The suffix is what follows the last dot, so "a.tar.gz" is tested as "gz".
            if (HCMArchiveExtensions::isArchiveExtension(info.suffix()) && info.isFile())
                browseList.append(path);
        }
        if (!browseList.isEmpty()) {
            if ((status = AddCommandToAEDescList(QStringLiteral("Extract"), 28001, &inner)))
                return status;
            cm::AEDescList extractTo;
            cm::AECreateList(false, &extractTo);
            AddCommandToAEDescList(QStringLiteral("Choose..."), 28009, &extractTo);
            addSeparator(&extractTo);
            // The marker is stripped when Extract To opens, leaving "Recent" as the visible title.
            if ((status = AddCommandToAEDescList(HCMRecentMarker + QStringLiteral("Recent"), 0, &extractTo)))
                return status;
            if ((status = AddCommandToAEDescList(HCMFavoritesMarker + QStringLiteral("Favorites"), 0, &extractTo)))
                return status;
            if ((status = addSubmenu(QStringLiteral("Extract To"), extractTo, &inner)))
                return status;
            // The location items are served by HandleMenuEvent, which gets no selection from the
            // host, so the archives are stored here for it. The store takes its own copy, so the
            // sort further down does not reorder it.
            HCMPlugInState::setSelectedArchives(browseList);
        }
        if (nonFolderSelected) {
            cm::AEDescList compress;
            cm::AECreateList(false, &compress);
            AddCommandToAEDescList(QStringLiteral("GZIP"), 26700, &compress);
            AddCommandToAEDescList(QStringLiteral("BZIP2"), 26701, &compress);
            AddCommandToAEDescList(QStringLiteral("UNIX Compress"), 26702, &compress);
            if ((status = addSubmenu(QStringLiteral("Compress"), compress, &inner)))
                return status;
        }
        if (!browseList.isEmpty() && IsAppInstalled()) {
            if ((status = AddCommandToAEDescList(QStringLiteral("Open"), 29003, &inner)))
                return status;
        }
    }

    addSeparator(&inner);
    // The chain stops at the first failure, and status then holds that error.
    if ((status = AddCommandToAEDescList(QStringLiteral("Check For Updates..."), 29007, &inner))
        || (status = AddCommandToAEDescList(QStringLiteral("Preferences..."), 29005, &inner))
        || (status = AddCommandToAEDescList(QStringLiteral("Help"), 29006, &inner)))
        return status;
    if ((status = addSubmenu(QStringLiteral("Halcyon"), inner, commandList)))
        return status;

    // Browsing items go beside the "Halcyon" submenu, not inside it. A single archive stands there
    // directly, while several share one submenu.
    if (IsBrowseMenuShown() && !browseList.isEmpty()) {
        if (browseList.size() == 1) {
            if ((status = AddCommandToAEDescList(HCMNameMarker + browseList.first(), 0, commandList)))
                return status;
        } else {
            // The sort uses full paths, so archives are grouped by folder: "/a/z.zip" comes before
            // "/b/a.zip", although only the file names are shown.
            std::sort(browseList.begin(), browseList.end(),
                      [](const QString& a, const QString& b) { return StringComparator(a, b, nullptr) < 0; });
            cm::AEDescList selected;
            cm::AECreateList(false, &selected);
            for (const QString& path : browseList)
                if ((status = AddCommandToAEDescList(HCMNameMarker + path, 0, &selected)))
                    return status;
            if ((status = addSubmenu(QStringLiteral("Selected Archives"), selected, commandList)))
                return status;
        }
    }
    addSeparator(commandList);
    return cm::noErr;
}

// This function and the three after it are fixed choices of the icon and invisible flags of
// populateWithNode; populateContents picks one from the preferences.
void PopulateIconAndInvisibleMenuWithNode(const cm::MenuRef& menu, VFNode* node)
{
    populateWithNode(menu, node, true, true);
}

void PopulateIconAndNotInvisibleMenuWithNode(const cm::MenuRef& menu, VFNode* node)
{
    populateWithNode(menu, node, true, false);
}

void PopulateNotIconAndInvisibleMenuWithNode(const cm::MenuRef& menu, VFNode* node)
{
    populateWithNode(menu, node, false, true);
}

void PopulateNotIconAndNotInvisibleMenuWithNode(const cm::MenuRef& menu, VFNode* node)
{
    populateWithNode(menu, node, false, false);
}

// Serves the populate and command events that HalcyonCMPlugInExamineContext registers it for. It
// reports the event as not handled in every case, even after acting on it.
cm::OSStatus HandleMenuEvent(cm::EventHandlerCallRef handlerCallRef, cm::EventRef event, void* /*userData*/)
{
    if (!event)
        return cm::eventNotHandledErr;
    // The next handler runs first, so the menu is expanded in the state that handler leaves it in.
    cm::CallNextEventHandler(handlerCallRef, event);
    if (event->eventClass == cm::kEventClassMenu && event->kind == cm::kEventMenuPopulate) {
        if (event->menu)
            populateMenu(event->menu);
    } else if (event->eventClass == cm::kEventClassCommand && event->kind == cm::kEventCommandProcess) {
        const std::uint32_t command = event->command.commandID;
        // This range covers the recent and favorite locations. Any other command is passed on as a
        // possible archive entry.
        if (command >= 28010 && command <= 28039) {
            const QStringList* archives = HCMPlugInState::selectedArchives();
            // No stored selection is passed on as an empty list.
            AddDocumentsAndExtract(archives ? *archives : QStringList(), std::int32_t(command));
        } else {
            ExtractNodeWithCommandID(command);
        }
    }
    return cm::eventNotHandledErr;
}

}  // extern "C"
