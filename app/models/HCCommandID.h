#pragma once
// The command id of a listed entry in the plug-in's browse menu: the
// document's key x 10,000,000 + the entry's number in its format's counting,
// in unsigned 32-bit arithmetic. Each listing stores it in the entry's
// record under HCCommandIDKey for the plug-in's documents.

#include "HCEntryRecord.h"
#include "HCModelDocument.h"

inline constexpr quint32 HCCommandIDsPerDocument = 10000000;

inline void HCSetCommandID(HCEntryRecord& record, const HCModelDocument* document, qint64 number)
{
    if (!document || !document->reportsToDocument())
        return;
    record.setValue(HCCommandIDKey, qint64(quint32(document->docKey() * HCCommandIDsPerDocument + quint32(number))));
}
