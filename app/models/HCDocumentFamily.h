#pragma once
// The archive families that document types fall into: per-type settings,
// list columns and the choice of models follow this grouping.

#include <QString>

enum class HCDocumentFamily { None, Zip, Tar, StuffIt, Rar, DiskImage };

// Exact, case-sensitive comparison of the document type name.
HCDocumentFamily HCDocumentFamilyForType(const QString& typeName);
