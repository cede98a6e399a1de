// The ZIP engine's progress callbacks.
#include "HCZipCallbacks.h"

// Empty until the callbacks are built: they report nothing and never stop
// the engine.
void HCZipMainCallback::Init(const char* fileInZip, const char* externalFile)
{
    CZipActionCallback::Init(fileInZip, externalFile);
}

bool HCZipMainCallback::Callback(ZIP_SIZE_TYPE)
{
    return true;
}

void HCZipMainCallback::CallbackEnd() {}

void HCZipPreserveCallback::Init(const char* fileInZip, const char* externalFile)
{
    CZipActionCallback::Init(fileInZip, externalFile);
}

bool HCZipPreserveCallback::Callback(ZIP_SIZE_TYPE)
{
    return true;
}

void HCZipPreserveCallback::CallbackEnd() {}

void HCZipRestoreCallback::Init(const char* fileInZip, const char* externalFile)
{
    CZipActionCallback::Init(fileInZip, externalFile);
}

bool HCZipRestoreCallback::Callback(ZIP_SIZE_TYPE)
{
    return true;
}

void HCZipRestoreCallback::CallbackEnd() {}
