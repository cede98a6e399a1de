#pragma once
// The ZIP engine's progress reports turned into the disk model's progress and
// status lines, and its questions whether to go on answered from the
// document's cancelling and closing flags. One class per kind of work: the
// user's own action, putting entries aside before a rewrite, putting them
// back.

#include "ZipCallback.h"

#include <QString>

class HCDiskModel;

class HCZipCallbackBase : public CZipActionCallback {
public:
    explicit HCZipCallbackBase(HCDiskModel* diskModel) : m_diskModel(diskModel) {}

protected:
    // The common part of Init: the action counts on from the model's start
    // bytes, and its status line ("%1" the entry's name; none when empty).
    void startAction(const char* fileInZip, const char* externalFile, const QString& statusFormat);
    // Callback's work: progress of an action that counts bytes refreshes
    // the line once 204,800 bytes have been done since the last refresh;
    // moving data down after a deletion shows the percentage of that action
    // alone and is never stopped. A stoppable action answers false once the
    // document is cancelling or closing.
    bool report(ZIP_SIZE_TYPE progress, bool stoppable);
    // The next action of the request counts on from where this one ended.
    void endAction();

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
