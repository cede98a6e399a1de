/*
 * Tries the name as given, then counts up from 2, putting the number before the extension, until
 * the set of taken names lacks the result.
 */
#include "HCFreeName.h"

#include "HCEntryRecord.h"

QString HCFreeName(const QString& name, const QSet<QString>& taken)
{
    if (!taken.contains(name))
        return name;
    const QString extension = HCPathExtension(name);
    // The extra 1 drops the dot: "a.txt" has 5 units, less 3 and 1 leaves "a".
    const QString stem = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
    for (int number = 2;; ++number) {
        QString candidate = stem + u' ' + QString::number(number);
        if (!extension.isEmpty())
            candidate += u'.' + extension;
        if (!taken.contains(candidate))
            return candidate;
    }
}
