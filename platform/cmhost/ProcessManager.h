#pragma once
// The process query a plug-in makes to learn which host loaded it. Our host
// answers as the Finder; a test host may answer as another program or fail.

#include "CMTypes.h"

namespace cm {

struct ProcessInfoRec {
    std::uint32_t processInfoLength = 0;
    FourCC processType = 0;
    FourCC processSignature = 0;
};

inline constexpr FourCC kFinderType = fourCC("FNDR");
inline constexpr FourCC kFinderCreator = fourCC("MACS");

struct HostIdentity {
    FourCC type = kFinderType;
    FourCC creator = kFinderCreator;
    OSStatus status = noErr;  // what the query answers
};

// The current process's type and creator.
OSStatus GetCurrentProcessInformation(ProcessInfoRec* info);

void setHostIdentity(const HostIdentity& identity);
HostIdentity hostIdentity();

}  // namespace cm
