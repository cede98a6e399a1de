/*
 * Turns the engine's untyped hook messages into typed calls on the disk model that owns the run,
 * handing back the handler's answer where it has one and 0 otherwise.
 */
#include "HCRarCallbacks.h"

#include "HCRarDiskModel.h"
#include "RAROptions.h"
#include "SenseHeader.h"

#include <cstdint>

int callback_func(unsigned int msg, unsigned long long p1, unsigned long long options, unsigned long long p2)
{
    const auto* run = reinterpret_cast<const rar::RAROptions*>(static_cast<uintptr_t>(options));
    auto* model = run ? static_cast<HCRarDiskModel*>(run->HookOwner) : nullptr;
    if (!model)
        return 0;
    switch (msg) {
    case rar::RarHookProgress:
        return model->progressCallback(p1);
    case rar::RarHookNeedPassword:
        // The const is cast away because the handler writes its answer, the password and AllYes,
        // into the run's own options.
        return model->passwordCallback(p1, reinterpret_cast<const char*>(static_cast<uintptr_t>(p2)),
                                       const_cast<rar::RAROptions*>(run));
    case rar::RarHookListItem: {
        const auto* header = reinterpret_cast<const rar::SenseHeader*>(static_cast<uintptr_t>(p2));
        if (!header)
            return 0;
        // An entry (0) must come before its comment (1): newEntryCallback keeps the key under
        // which entryCommentCallback finds the record.
        if (p1 == 0)
            model->newEntryCallback(header);
        else if (p1 == 1)
            model->entryCommentCallback(header);
        return 0;
    }
    case rar::RarHookCreatingItem:
        return model->creatingItemCallback(reinterpret_cast<const char*>(static_cast<uintptr_t>(p1)));
    case rar::RarHookPreviousVolume:
        // The name travels in p2 here; the created path and the failure record come in p1.
        return model->previousVolumeCallback(reinterpret_cast<const char*>(static_cast<uintptr_t>(p2)));
    case rar::RarHookEntryFailed:
        model->entryFailedCallback(reinterpret_cast<const rar::RarEntryFailure*>(static_cast<uintptr_t>(p1)));
        return 0;
    default:
        return 0;
    }
}
