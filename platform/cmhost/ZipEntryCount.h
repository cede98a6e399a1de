#pragma once
// The number of entries of a ZIP archive, read without listing it, so that
// a menu can refuse a huge archive at once. The end records declare it, and
// may understate it: the central directory's headers are counted too, up to
// a limit, so a lie makes the count larger, never smaller.

#include <QString>

namespace cm {

// -1 when the file has no readable end record. With `atMost` >= 0 the
// headers of the central directory are counted until there are more than
// `atMost`: the answer is then the larger of that count and the declared one.
qint64 zipEntryCount(const QString& path, qint64 atMost = -1);

}  // namespace cm
