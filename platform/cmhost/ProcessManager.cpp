/*
 * Holds one host identity for the whole process, which starts with the defaults and can be
 * replaced.
 */
#include "ProcessManager.h"

namespace cm {

namespace {
HostIdentity& identity()
{
    static HostIdentity current;
    return current;
}
}  // namespace

OSStatus GetCurrentProcessInformation(ProcessInfoRec* info)
{
    if (!info)
        return paramErr;
    // A failing status is the entire answer: the caller's record stays as it was.
    if (identity().status != noErr)
        return identity().status;
    info->processType = identity().type;
    info->processSignature = identity().creator;
    return noErr;
}

void setHostIdentity(const HostIdentity& newIdentity)
{
    identity() = newIdentity;
}

HostIdentity hostIdentity()
{
    return identity();
}

}  // namespace cm
