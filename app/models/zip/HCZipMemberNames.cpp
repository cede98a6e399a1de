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
