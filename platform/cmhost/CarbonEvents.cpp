/*
 * Keeps one process-wide list of event handlers and delivers events through it.
 * SendEventToApplication copies the list into a HandlerCall, and runChain takes handlers from its
 * back until one wants the event. That handler's status is the result, so older handlers run only
 * if it calls CallNextEventHandler with the same HandlerCall, which resumes where the chain
 * stopped.
 */
#include "CarbonEvents.h"

#include <algorithm>
#include <memory>

namespace cm {

struct InstalledHandler {
    EventHandlerUPP proc;
    std::vector<EventTypeFilter> types;
    void* userData;
};

struct HandlerCall {
    std::vector<InstalledHandler*> chain;  // the handlers still to run
};

namespace {

// Newest last; the chain runs from the back.
std::vector<std::unique_ptr<InstalledHandler>>& installed()
{
    static std::vector<std::unique_ptr<InstalledHandler>> handlers;
    return handlers;
}

bool wants(const InstalledHandler& handler, const Event& event)
{
    return std::any_of(handler.types.begin(), handler.types.end(), [&](const EventTypeFilter& wanted) {
        return wanted.eventClass == event.eventClass && wanted.eventKind == event.kind;
    });
}

OSStatus runChain(HandlerCall& call, EventRef event)
{
    while (!call.chain.empty()) {
        InstalledHandler* next = call.chain.back();
        // Popped before the call, so that a nested CallNextEventHandler starts with the older
        // handler instead of running this one again.
        call.chain.pop_back();
        if (wants(*next, *event))
            return next->proc(&call, event, next->userData);
    }
    return eventNotHandledErr;
}

}  // namespace

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc)
{
    return proc;
}

OSStatus InstallApplicationEventHandler(EventHandlerUPP handler, const std::vector<EventTypeFilter>& types,
                                        void* userData, EventHandlerRef* outRef)
{
    if (!handler)
        return paramErr;
    // Each handler has its own allocation, so the reference handed out stays valid when the vector
    // grows; it ends with RemoveEventHandler.
    installed().push_back(std::make_unique<InstalledHandler>(InstalledHandler{handler, types, userData}));
    if (outRef)
        *outRef = installed().back().get();
    return noErr;
}

OSStatus RemoveEventHandler(EventHandlerRef ref)
{
    auto& handlers = installed();
    const auto found = std::find_if(handlers.begin(), handlers.end(),
                                    [ref](const auto& handler) { return handler.get() == ref; });
    if (found == handlers.end())
        return paramErr;
    handlers.erase(found);
    return noErr;
}

OSStatus CallNextEventHandler(EventHandlerCallRef call, EventRef event)
{
    if (!call || !event)
        return paramErr;
    return runChain(*call, event);
}

OSStatus SendEventToApplication(EventRef event)
{
    if (!event)
        return paramErr;
    HandlerCall call;
    // The chain is fixed here: a handler installed while the event runs first sees the next event.
    for (const auto& handler : installed())
        call.chain.push_back(handler.get());
    return runChain(call, event);
}

int installedHandlerCount()
{
    return int(installed().size());
}

}  // namespace cm
