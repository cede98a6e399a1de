#pragma once
// The ZIP engine's progress reports turned into the disk model's progress and
// status lines, and its questions whether to go on answered from the
// document's cancelling and closing flags. One class per kind of work: the
// user's own action, putting entries aside before a rewrite, putting them
// back.

#include "ZipCallback.h"

class HCDiskModel;

class HCZipCallbackBase : public CZipActionCallback {
public:
    explicit HCZipCallbackBase(HCDiskModel* diskModel) : m_diskModel(diskModel) {}

protected:
    HCDiskModel* m_diskModel;
    ZIP_SIZE_TYPE m_startBytes = 0;
};

class HCZipMainCallback : public HCZipCallbackBase {
public:
    explicit HCZipMainCallback(HCDiskModel* diskModel) : HCZipCallbackBase(diskModel) {}
    void Init(const char* fileInZip = nullptr, const char* externalFile = nullptr) override;
    bool Callback(ZIP_SIZE_TYPE progress) override;
    void CallbackEnd() override;
};

class HCZipPreserveCallback : public HCZipCallbackBase {
public:
    explicit HCZipPreserveCallback(HCDiskModel* diskModel) : HCZipCallbackBase(diskModel) {}
    void Init(const char* fileInZip = nullptr, const char* externalFile = nullptr) override;
    bool Callback(ZIP_SIZE_TYPE progress) override;
    void CallbackEnd() override;
};

class HCZipRestoreCallback : public HCZipCallbackBase {
public:
    explicit HCZipRestoreCallback(HCDiskModel* diskModel) : HCZipCallbackBase(diskModel) {}
    void Init(const char* fileInZip = nullptr, const char* externalFile = nullptr) override;
    bool Callback(ZIP_SIZE_TYPE progress) override;
    void CallbackEnd() override;
};
