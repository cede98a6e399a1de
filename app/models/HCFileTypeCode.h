#pragma once
// Mac file type codes as the entry kinds show them.

#include <QString>

// The four characters between single quotes, as the system writes a type
// code; empty for a zero code.
QString HCFileTypeForHFSTypeCode(quint32 code);
