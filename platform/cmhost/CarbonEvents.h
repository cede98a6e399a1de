#pragma once
// The application event target of a contextual-menu host: handlers install
// for event classes and kinds, the newest runs first, and each may pass the
// event on to the next. The host sends a populate event when a menu opens
// and a process-command event when an item is chosen.

#include "MenuManager.h"

#include <vector>

namespace cm {

inline constexpr FourCC kEventClassMenu = fourCC("menu");
inline constexpr FourCC kEventClassCommand = fourCC("cmds");
inline constexpr std::uint32_t kEventMenuPopulate = 9;
inline constexpr std::uint32_t kEventCommandProcess = 1;

struct HICommand {
    std::uint32_t attributes = 0;
    std::uint32_t commandID = 0;
    MenuRef menu;
    int index = 0;
};

struct Event {
    FourCC eventClass = 0;
    std::uint32_t kind = 0;
    MenuRef menu;        // direct object of a populate event
    HICommand command;   // direct object of a command event
};
using EventRef = Event*;

struct EventTypeFilter {
    FourCC eventClass;
    std::uint32_t eventKind;
};

struct HandlerCall;
using EventHandlerCallRef = HandlerCall*;
using EventHandlerProcPtr = OSStatus (*)(EventHandlerCallRef, EventRef, void*);
using EventHandlerUPP = EventHandlerProcPtr;
struct InstalledHandler;
using EventHandlerRef = InstalledHandler*;

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc);
OSStatus InstallApplicationEventHandler(EventHandlerUPP handler, const std::vector<EventTypeFilter>& types,
                                        void* userData, EventHandlerRef* outRef);
OSStatus RemoveEventHandler(EventHandlerRef ref);
// Passes the event to the handler installed before the running one, or to
// the host's own handling, which leaves it unhandled.
OSStatus CallNextEventHandler(EventHandlerCallRef call, EventRef event);

// Host side: runs the handlers for the event, newest first.
OSStatus SendEventToApplication(EventRef event);
int installedHandlerCount();

}  // namespace cm
