#pragma once
// The number of entries a ZIP archive declares in its end records, read
// without listing it, so a menu can refuse a huge archive at once.

#include <QString>

namespace cm {

// -1 when the file has no readable end record.
qint64 zipEntryCount(const QString& path);

}  // namespace cm
