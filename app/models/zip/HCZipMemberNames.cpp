#include "HCZipMemberNames.h"

QString HCZipMemberName(const QString& fullName, bool isFolder)
{
    const QString name = fullName.startsWith(u'/') ? fullName.mid(1) : fullName;
    return isFolder ? name + u'/' : name;
}

QString HCZipPartnerMemberName(const QString& fullName, bool isFolder)
{
    const QString name = HCZipMemberName(fullName, false);
    const qsizetype slash = name.lastIndexOf(u'/');
    const QString folder = name.left(slash + 1);
    const QString partner = folder + QStringLiteral("._") + name.mid(slash + 1);
    return isFolder ? partner : QStringLiteral("__MACOSX/") + partner;
}

QString HCZipJoinFullName(const QString& parentFullName, const QString& name)
{
    return parentFullName.endsWith(u'/') ? parentFullName + name : parentFullName + u'/' + name;
}
