#pragma once
// Which selected items are archives, and the document type each opens as.

#include <QString>

namespace HCMArchiveExtensions {

// Compared case-insensitively; an empty extension is never an archive.
bool isArchiveExtension(const QString& extension);
// Empty for an extension that is not an archive's.
QString documentTypeForExtension(const QString& extension);
// The extension a new archive of the type gets; empty for other types.
QString extensionForDocumentType(const QString& type);

}  // namespace HCMArchiveExtensions
