#include "HCZipMemberNames.h"

QString HCZipMemberName(const QString& fullName, bool isFolder)
{
    const QString name = fullName.startsWith(u'/') ? fullName.mid(1) : fullName;
    return isFolder ? name + u'/' : name;
}

QString HCZipPartnerMemberName(const QString& fullName, bool isFolder)
{
    return QString::fromUtf8(HCZipPartnerMemberName(HCZipMemberName(fullName, false).toUtf8(), isFolder));
}

QByteArray HCZipPartnerMemberName(const QByteArray& name, bool isFolder)
{
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray partner = name.left(slash + 1) + "._" + name.mid(slash + 1);
    return isFolder ? partner : "__MACOSX/" + partner;
}

QString HCZipJoinFullName(const QString& parentFullName, const QString& name)
{
    return parentFullName.endsWith(u'/') ? parentFullName + name : parentFullName + u'/' + name;
}

namespace {
// One leading "/" and then a leading "./" dropped, and a trailing "/".
QByteArrayView strippedName(QByteArrayView name)
{
    if (name.startsWith('/'))
        name = name.sliced(1);
    if (name.size() >= 2 && name.front() == '.' && name[1] == '/')
        name = name.sliced(2);
    if (name.endsWith('/'))
        name.chop(1);
    return name;
}
}  // namespace

QByteArrayView HCZipEntryKey(QByteArrayView name, QByteArray& buffer)
{
    name = strippedName(name);
    const bool plain = !name.startsWith('/') && !name.contains("//") && !name.contains("/./")
        && !name.startsWith("./") && !name.endsWith("/.") && name != ".";
    if (plain)
        return name;
    buffer.clear();
    qsizetype start = 0;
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
