/*
 * Fills and searches the map from callback type to callback. Each type has an entry of its own,
 * and one callback may serve several types, so Get writes the type into it before handing it out.
 */
#include "ZipCallbackProvider.h"

namespace ZipArchiveLib {

void CZipCallbackProvider::Set(CZipActionCallback* callback, int mask)
{
    static const CZipActionCallback::CallbackType types[] = {
        CZipActionCallback::cbAdd, CZipActionCallback::cbAddTmp, CZipActionCallback::cbAddStore,
        CZipActionCallback::cbExtract, CZipActionCallback::cbDeleteCnt, CZipActionCallback::cbDelete,
        CZipActionCallback::cbTest, CZipActionCallback::cbSave, CZipActionCallback::cbGet,
        CZipActionCallback::cbRename, CZipActionCallback::cbMoveData, CZipActionCallback::cbCalculateForMulti,
        CZipActionCallback::cbMultiAdd,
    };
    for (CZipActionCallback::CallbackType type : types) {
        // A mask of 0x0001 meets cbAdd and also cbMultiAdd, which is 0x1001.
        if (type & mask)
            SetInternal(callback, type);
    }
}

void CZipCallbackProvider::SetInternal(CZipActionCallback* callback, CZipActionCallback::CallbackType type)
{
    if (!callback) {
        RemoveKey(type);
        return;
    }
    // A type that already has a callback keeps it; to replace it, remove it with null first.
    CZipActionCallback* existing = nullptr;
    if (!Lookup(type, existing))
        SetAt(type, callback);
}

CZipActionCallback* CZipCallbackProvider::Get(CZipActionCallback::CallbackType type)
{
    CZipActionCallback* callback = nullptr;
    if (!Lookup(type, callback))
        return nullptr;
    callback->m_iType = type;
    return callback;
}

}  // namespace ZipArchiveLib
