/*
 * Implements the plug-in object the host loads, with its reference counting and the three calls
 * made around a contextual menu. The factory creates the instance, ExamineContext adds the
 * commands and installs the menu event handler, HandleSelection runs the chosen command, and
 * PostMenuCleanup drops what the menu needed. The selected archives, the Path Finder flag and the
 * menu count are shared by all instances, and the menu code reaches them through HCMPlugInState.
 * Each counted ExamineContext needs its PostMenuCleanup, or the handler stays installed.
 */
#include "HalcyonCMPlugIn.h"

#include "AliasResolution.h"
#include "ArchiveExtensions.h"
#include "CarbonEvents.h"
#include "HalcyonCMBridge.h"
#include "HalcyonCMMenu.h"
#include "ProcessManager.h"

#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

// Null means that no archives have been stored since the last reset.
std::unique_ptr<QStringList> selArchives;
bool isPathFinder = false;
// The host may examine a second menu before the first is cleaned up: the
// handler stays installed, and the shared state stays, until the last one is.
int openMenus = 0;
// Created on first use and kept after cleanup, so later menus install the same one again.
cm::EventHandlerUPP gMenuEventHandlerUPP = nullptr;
cm::EventHandlerRef gMenuEventHandlerRef = nullptr;

// Parsed once, on the first call; later calls return the same object.
const cm::UUIDBytes& factoryID()
{
    static const cm::UUIDBytes id = cm::UUIDBytes::fromString(HalcyonCMFactoryIDString);
    return id;
}

// The host calls through this table by position, so the order must follow the interface struct.
// The first slot is reserved and stays null.
cm::ContextualMenuInterfaceStruct testInterfaceFtbl = {
    nullptr,
    HalcyonCMPlugInQueryInterface,
    HalcyonCMPlugInAddRef,
    HalcyonCMPlugInRelease,
    HalcyonCMPlugInExamineContext,
    HalcyonCMPlugInHandleSelection,
    HalcyonCMPlugInPostMenuCleanup,
};

// One selection sorted by use: archive commands take allItems, compression takes nonFolders,
// extraction and opening take archives. An archive file can be in all three.
struct Selection {
    QStringList allItems;
    QStringList archives;
    QStringList nonFolders;
};

// Keeps the host's order and leaves out items that do not resolve. If the items cannot be counted,
// all three lists are empty.
Selection resolveSelection(const cm::AEDesc& context)
{
    Selection selection;
    long count = 0;
    if (cm::AECountItems(&context, &count) != cm::noErr)
        return selection;
    for (long i = 1; i <= count; ++i) {
        cm::AEDesc alias;
        if (cm::AEGetNthDesc(&context, i, cm::typeAlias, nullptr, &alias) != cm::noErr
            || alias.descriptorType != cm::typeAlias)
            continue;
        QString path;
        std::uint16_t flags = 0;
        if (cm::resolveAlias(alias, &path, &flags) != cm::noErr)
            continue;
        selection.allItems.append(path);
        if (!(flags & cm::kFSNodeIsDirectoryMask))
            selection.nonFolders.append(path);
        // As the menu counts them: files only.
        const QFileInfo info(path);
        if (HCMArchiveExtensions::isArchiveExtension(info.suffix()) && info.isFile())
            selection.archives.append(path);
    }
    return selection;
}

}  // namespace

namespace HCMPlugInState {
// The pointer is borrowed: it is null when nothing is stored, and it dies with the next
// setSelectedArchives or the last menu's cleanup.
QStringList* selectedArchives()
{
    return selArchives.get();
}
void setSelectedArchives(const QStringList& archives)
{
    selArchives = std::make_unique<QStringList>(archives);
}
bool isPathFinder()
{
    // The leading colons are needed, since the bare name would mean this function and not the
    // flag.
    return ::isPathFinder;
}
int openMenuCount()
{
    return openMenus;
}
}  // namespace HCMPlugInState

extern "C" {

// Returns an instance that already holds one reference for the caller, or null for a foreign type
// or a failed start.
void* HalcyonCMPlugInFactory(void* /*allocator*/, const cm::UUIDBytes* typeID)
{
    if (!typeID || !(*typeID == cm::kContextualMenuTypeID()))
        return nullptr;
    auto* instance = new HalcyonCMPlugInType{&testInterfaceFtbl, new cm::UUIDBytes(factoryID()), 1};
    cm::CFPlugInAddInstanceForFactory(factoryID());
    selArchives.reset();
    // Any result but 0 counts as failure. Releasing the only reference then deletes the instance
    // and undoes its registration above.
    if (InitializeCocoa() != 0) {
        HalcyonCMPlugInRelease(instance);
        return nullptr;
    }
    return instance;
}

// Success adds a reference that the caller must release. On failure the output is set to null,
// provided there is one to write to.
std::int32_t HalcyonCMPlugInQueryInterface(void* thisInstance, cm::UUIDBytes iid, void** outInterface)
{
    if (!outInterface)
        return cm::E_NOINTERFACE;
    if (thisInstance && (iid == cm::kContextualMenuInterfaceID() || iid == cm::IUnknownUUID())) {
        HalcyonCMPlugInAddRef(thisInstance);
        *outInterface = thisInstance;
        return cm::S_OK;
    }
    *outInterface = nullptr;
    return cm::E_NOINTERFACE;
}

std::uint32_t HalcyonCMPlugInAddRef(void* thisInstance)
{
    auto* instance = static_cast<HalcyonCMPlugInType*>(thisInstance);
    return ++instance->refCount;
}

std::uint32_t HalcyonCMPlugInRelease(void* thisInstance)
{
    auto* instance = static_cast<HalcyonCMPlugInType*>(thisInstance);
    if (instance->refCount > 0)
        --instance->refCount;
    // The count is copied because the instance may be deleted before the return.
    const std::uint32_t count = instance->refCount;
    if (count == 0) {
        // The ID is taken out before the instance goes, and is deleted only after the
        // unregistering call has used it.
        cm::UUIDBytes* id = instance->factoryID;
        delete instance;
        if (id) {
            cm::CFPlugInRemoveInstanceForFactory(*id);
            delete id;
        }
    }
    return count;
}

// Offers commands only in the Finder or Path Finder, known by signature and type together. If the
// process query fails, the error is logged and the host is treated as not being Path Finder.
cm::OSStatus HalcyonCMPlugInExamineContext(void* /*thisInstance*/, const cm::AEDesc* inContext,
                                           cm::AEDescList* outCommandPairs)
{
    isPathFinder = false;
    cm::ProcessInfoRec info;
    info.processInfoLength = 60;
    const cm::OSStatus status = cm::GetCurrentProcessInformation(&info);
    if (status == cm::noErr) {
        const bool finder = info.processSignature == cm::fourCC("MACS") && info.processType == cm::fourCC("FNDR");
        const bool pathFinder = info.processSignature == cm::fourCC("PFdR") && info.processType == cm::fourCC("APPL");
        if (!finder && !pathFinder)
            return cm::noErr;
        isPathFinder = pathFinder;
    } else {
        std::fprintf(stderr, "\nGetProcessInformation error: %ld.", long(status));
    }
    if (!gMenuEventHandlerUPP)
        gMenuEventHandlerUPP = cm::NewEventHandlerUPP(HandleMenuEvent);
    // The count is tested before it is raised, so only the first open menu installs the handler; a
    // second one just makes it 2.
    if (openMenus++ == 0)
        cm::InstallApplicationEventHandler(gMenuEventHandlerUPP,
                                           {{cm::kEventClassMenu, cm::kEventMenuPopulate},
                                            {cm::kEventClassCommand, cm::kEventCommandProcess}},
                                           nullptr, &gMenuEventHandlerRef);
    if (!inContext || !outCommandPairs)
        return cm::noErr;
    if (inContext->descriptorType == cm::typeAEList) {
        CreateHalcyonSubmenu(inContext, outCommandPairs);
    } else if (inContext->descriptorType == cm::typeAlias) {
        cm::AEDesc list;
        if (cm::AECoerceDesc(inContext, cm::typeAEList, &list) == cm::noErr) {
            CreateHalcyonSubmenu(&list, outCommandPairs);
            cm::AEDisposeDesc(&list);
        }
    }
    return cm::noErr;
}

// Resolves the selection afresh from the context instead of using the stored archives. The IDs
// must match those given out in CreateHalcyonSubmenu; the locations 28010 to 28039 have no case
// here, as HandleMenuEvent serves them.
cm::OSStatus HalcyonCMPlugInHandleSelection(void* /*thisInstance*/, cm::AEDesc* inContext, std::int32_t inCommandID)
{
    if (!inContext)
        return cm::noErr;
    cm::AEDesc list;
    if (cm::AECoerceDesc(inContext, cm::typeAEList, &list) != cm::noErr)
        return cm::noErr;
    const Selection selection = resolveSelection(list);
    switch (inCommandID) {
    case 26000: AddDocumentAndArchive(QStringLiteral("ZIP Archive"), selection.allItems); break;
    case 26001: AddDocumentAndArchive(QStringLiteral("TAR Archive"), selection.allItems); break;
    case 26002: AddDocumentAndArchive(QStringLiteral("GZIP Compressed File"), selection.allItems); break;
    case 26003: AddDocumentAndArchive(QStringLiteral("BZIP2 Compressed File"), selection.allItems); break;
    case 26004: AddDocumentAndArchive(QStringLiteral("UNIX Compressed File"), selection.allItems); break;
    case 26008: AddDocumentAndArchive(QStringLiteral("Disk Image"), selection.allItems); break;
    case 26014: AddDocumentAndArchive(QStringLiteral("ISO Disk Image"), selection.allItems); break;
    case 26700: AddDocumentAndCompress(QStringLiteral("GZIP Compressed File"), selection.nonFolders); break;
    case 26701: AddDocumentAndCompress(QStringLiteral("BZIP2 Compressed File"), selection.nonFolders); break;
    case 26702: AddDocumentAndCompress(QStringLiteral("UNIX Compressed File"), selection.nonFolders); break;
    // Plain Extract passes -1 in place of a command ID, while Choose passes its own.
    case 28001: AddDocumentsAndExtract(selection.archives, -1); break;
    case 28009: AddDocumentsAndExtract(selection.archives, 28009); break;
    case 29003: OpenWithApp(selection.archives); break;
    case 29007: CheckForUpdates(); break;
    case 29005: ShowPreferences(); break;
    case 29006: OpenHelp(); break;
    default: break;
    }
    return cm::noErr;
}

// Does its work only for the last open menu: with two open, the first call lowers the count to 1
// and returns. The count never drops below 0.
void HalcyonCMPlugInPostMenuCleanup(void* /*thisInstance*/)
{
    if (openMenus > 0)
        --openMenus;
    if (openMenus > 0)
        return;
    if (gMenuEventHandlerRef) {
        cm::RemoveEventHandler(gMenuEventHandlerRef);
        // Cleared so that a later cleanup does not remove the same handler twice.
        gMenuEventHandlerRef = nullptr;
    }
    selArchives.reset();
    DeleteKeyedDocuments();
    SaveDiskIcons();
}

}  // extern "C"
