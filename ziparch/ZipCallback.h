/*
 * Declares the objects through which a caller follows an operation and may stop it. Callback gets
 * the progress made and answers whether to go on. CZipActionCallback adds counters, a step that
 * spares frequent calls, and optional totals over several actions; CZipSpanCallback instead
 * carries the volume wanted and a code for the reason.
 */
#pragma once
// Progress reporting and stopping: the engine's side of the contract with its callers.

#include "ZipString.h"
#include "ZipTypes.h"

#include <cstdint>

class CZipCallback {
public:
    virtual bool Callback(ZIP_SIZE_TYPE progress) = 0;
    virtual ~CZipCallback();

    CZipString m_szExternalFile;
};

class CZipActionCallback : public CZipCallback {
public:
    enum CallbackType {
        cbNothing = 0x0000,
        cbAdd = 0x0001,
        cbAddTmp = 0x0002,
        cbAddStore = 0x0004,
        cbExtract = 0x0008,
        cbDeleteCnt = 0x0010,
        cbDelete = 0x0020,
        cbTest = 0x0040,
        cbSave = 0x0080,
        cbGet = 0x0100,
        cbRename = 0x0200,
        cbMoveData = 0x0400,
        cbCalculateForMulti = 0x0800,
        // Contains the bit of cbAdd, so a mask with cbAdd alone also meets this type: 0x1001 &
        // 0x0001 is not zero.
        cbMultiAdd = 0x1000 | cbAdd,
        cbAll = 0x1FFF,
    };

    struct CMultiActionsInfo {
        ZIP_SIZE_TYPE m_uTotalBytesToProcess = 0;
        ZIP_SIZE_TYPE m_uTotalFilesToProcess = 0;
        ZIP_SIZE_TYPE m_uBytesProcessed = 0;
        ZIP_SIZE_TYPE m_uFilesProcessed = 0;
        // Set by CZipActionCallback::Init when the action's type equals m_iReactType.
        bool m_bActive = false;
        int m_iReactType = cbNothing;
    };

    CZipActionCallback();
    ~CZipActionCallback() override;
    // A copy would share m_pMultiActionsInfo, which the destructor deletes.
    CZipActionCallback(const CZipActionCallback&) = delete;
    CZipActionCallback& operator=(const CZipActionCallback&) = delete;

    virtual void MultiActionsInit(ZIP_SIZE_TYPE totalFiles, ZIP_SIZE_TYPE totalBytes, int reactType);
    virtual void Init(const char* fileInZip = nullptr, const char* externalFile = nullptr);
    // Has to follow Init, which sets the total back to 0.
    virtual void SetTotal(ZIP_SIZE_TYPE total) { m_uTotalToProcess = total; }
    virtual bool MultiActionsNext();
    virtual void CallbackEnd() {}
    virtual void MultiActionsEnd();
    virtual int GetStepSize();
    virtual bool CallCallback(ZIP_SIZE_TYPE progress);

    bool RequestCallback(ZIP_SIZE_TYPE progress = 1);
    bool RequestLastCallback(ZIP_SIZE_TYPE progress = 0);
    void InitMultiActionsInfo();

    CMultiActionsInfo* GetMultiActionsInfo() { return m_pMultiActionsInfo; }
    ZIP_SIZE_TYPE LeftToProcess() const { return m_uTotalToProcess - m_uProcessed; }

    ZIP_SIZE_TYPE m_uTotalToProcess = 0;
    ZIP_SIZE_TYPE m_uProcessed = 0;
    CZipString m_szFileInZip;
    int m_iType = cbNothing;

private:
    CMultiActionsInfo* m_pMultiActionsInfo = nullptr;
    int m_iStep = 1;
    int m_iCachedStepCount = 1;
    // Progress gathered since the last report; m_uProcessed does not contain it yet.
    ZIP_SIZE_TYPE m_uAccumulated = 0;
};

// Asks for the next disk of a spanned archive.
class CZipSpanCallback : public CZipCallback {
public:
    enum { scDiskNeededForRead = 0, scDiskNeededForWrite = 1, scFileNameDuplicated = 2, scCannotSetVolLabel = 3, scFileCreationFailure = 4 };

    ZIP_VOLUME_TYPE m_uVolumeNeeded = 0;
    int m_iCode = 0;
};
