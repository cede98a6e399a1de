#pragma once
// The archive's registry of progress callbacks, by callback type.

#include "ZipCallback.h"
#include "ZipCollections.h"

namespace ZipArchiveLib {

class CZipCallbackProvider : public CZipMap<CZipActionCallback::CallbackType, CZipActionCallback*> {
public:
    // Registers (or with null removes) the callback for every type whose bits meet the mask.
    void Set(CZipActionCallback* callback, int mask);
    // The callback registered for the type, with its type field set; null when none.
    CZipActionCallback* Get(CZipActionCallback::CallbackType type);

private:
    void SetInternal(CZipActionCallback* callback, CZipActionCallback::CallbackType type);
};

}  // namespace ZipArchiveLib
