/*
 * Converts between full names in the tree, which start with "/", and names in the archive, which
 * do not, and derives partner names and tree keys from them. The partner name is worked out on
 * bytes, and the QString overload converts and passes on to it. Keys take a path without a copy
 * unless the name needs rewriting.
 */
#include "HCZipMemberNames.h"

#include <cstring>

QString HCZipMemberName(const QString& fullName, bool isFolder)
{
    const QString name = fullName.startsWith(u'/') ? fullName.mid(1) : fullName;
    return isFolder ? name + u'/' : name;
}

QString HCZipPartnerMemberName(const QString& fullName, bool isFolder)
{
    // Passes false even for a folder: a trailing "/" would be found as the last slash, and "a/b/"
    // would give "a/b/._".
    return QString::fromUtf8(HCZipPartnerMemberName(HCZipMemberName(fullName, false).toUtf8(), isFolder));
}

QByteArray HCZipPartnerMemberName(const QByteArray& name, bool isFolder)
{
    // Without a slash this is -1, so left(0) is empty and mid(0) the whole name. "a/b.txt" gives
    // "__MACOSX/a/._b.txt" for a file, and "a/b" gives "a/._b" for a folder.
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray partner = name.left(slash + 1) + "._" + name.mid(slash + 1);
    return isFolder ? partner : "__MACOSX/" + partner;
}

QString HCZipJoinFullName(const QString& parentFullName, const QString& name)
{
    // The root "/" already ends in the separator: "/" and "a" give "/a", "/x" and "a" give "/x/a".
    return parentFullName.endsWith(u'/') ? parentFullName + name : parentFullName + u'/' + name;
}

namespace {
// One leading "/" and then a leading "./" dropped, and a trailing "/".
QByteArrayView strippedName(QByteArrayView name)
{
    // Each step drops one piece at most, in this order: "/./a/" becomes "a", but "//a" becomes
    // "/a" and is left to the rebuild in HCZipEntryKey.
    if (name.startsWith('/'))
        name = name.sliced(1);
    if (name.size() >= 2 && name.front() == '.' && name[1] == '/')
        name = name.sliced(2);
    if (name.endsWith('/'))
        name.chop(1);
    return name;
}

// Whether the name is its own key: no "/" first, no "//" or "/./", no "./"
// first and no "/." last, and not ".". Asked of every entry of a listing, so
// one pass from slash to slash.
bool isPlainKey(QByteArrayView name)
{
    const char* const begin = name.data();
    const char* const end = begin + name.size();
    if (begin != end && *begin == '.' && (begin + 1 == end || begin[1] == '/'))
        return false;
    for (const char* at = begin; at != end; ++at) {
        at = static_cast<const char*>(std::memchr(at, '/', std::size_t(end - at)));
        if (!at)
            return true;
        if (at == begin || (at + 1 != end && at[1] == '/'))
            return false;
        // Only a whole "." component counts; "a/.b" is still plain.
        if (at + 1 != end && at[1] == '.' && (at + 2 == end || at[2] == '/'))
            return false;
    }
    return true;
}
}  // namespace

QByteArrayView HCZipEntryKey(QByteArrayView name, QByteArray& buffer)
{
    name = strippedName(name);
    if (isPlainKey(name))
        return name;
    buffer.clear();
    qsizetype start = 0;
    // Runs up to and including size(), and the last part sets start to size() + 1, which ends the
    // loop. "a//./b" splits into "a", "", "." and "b" and gives "a/b"; "." alone gives an empty
    // key.
    while (start <= name.size()) {
        qsizetype slash = name.indexOf('/', start);
        if (slash < 0)
            slash = name.size();
        const QByteArrayView part = name.sliced(start, slash - start);
        start = slash + 1;
        if (part.isEmpty() || part == ".")
            continue;
        if (!buffer.isEmpty())
            buffer += '/';
        buffer += part;
    }
    return buffer;
}
