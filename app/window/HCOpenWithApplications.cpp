/*
 * Matches an entry kind with installed applications by way of MIME types. The kind is treated as a
 * file extension and turned into a list of type names; the desktop entries in the standard
 * application folders are then read, and those naming one of the types are listed. Name and icon
 * lookups read the entry's file afresh at each call, so only the MIME database is kept between
 * calls.
 */
#include "HCOpenWithApplications.h"

#include "Workspace.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>

namespace {
struct DesktopEntry {
    QString name;
    QString icon;
    QStringList mimeTypes;
    bool shown = false;
};

DesktopEntry readDesktopEntry(const QString& path)
{
    DesktopEntry entry;
    QFile file(path);
    // A file that cannot be opened yields an entry with shown false, which the listing passes
    // over.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entry;
    bool inMainGroup = false;
    bool isApplication = false;
    bool hidden = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Other groups, such as those for extra actions, have Name and Icon keys of their own
            // that would overwrite the application's.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        // Lines without a key are skipped. Translated keys such as "Name[de]" stay whole and match
        // none of the names below, so the untranslated value is used.
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Name"))
            entry.name = value;
        else if (key == QLatin1String("Icon"))
            entry.icon = value;
        else if (key == QLatin1String("MimeType"))
            entry.mimeTypes = value.split(u';', Qt::SkipEmptyParts);
        else if (key == QLatin1String("Type"))
            isApplication = value == QLatin1String("Application");
        else if (key == QLatin1String("NoDisplay") || key == QLatin1String("Hidden"))
            hidden = hidden || value == QLatin1String("true");
    }
    // One true among NoDisplay and Hidden is enough, whatever follows it; an entry without a Type
    // line is not shown either.
    entry.shown = isApplication && !hidden;
    return entry;
}

QStringList applicationFolders()
{
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

// The kind's MIME type and the ones it derives from, most specific first.
QStringList mimeNamesForKind(const QString& kind)
{
    static const QMimeDatabase database;
    // Matching by extension looks at the name alone, so no such file need exist: "txt" becomes
    // "x.txt" and gives text/plain.
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("x.") + kind, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return {};
    QStringList names{type.name()};
    names << type.aliases();
    // Nearly all types descend from the generic binary type; keeping it would offer its
    // applications for almost every kind.
    for (const QString& ancestor : type.allAncestors())
        if (ancestor != QLatin1String("application/octet-stream"))
            names << ancestor;
    return names;
}
}  // namespace

QStringList HCOpenWithApplications::applicationsForKind(const QString& kind)
{
    const QStringList wanted = mimeNamesForKind(kind);
    if (wanted.isEmpty())
        return {};
    QStringList applications;
    QStringList seenIds;
    for (const QString& folder : applicationFolders()) {
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The first folder that has an entry id wins, as the XDG lookup does.
            const QString id = QDir(folder).relativeFilePath(path).replace(u'/', u'-');
            if (seenIds.contains(id))
                continue;
            // The id is noted before the entry is read, so a hidden entry in an earlier folder
            // also masks a shown one with the same id later. Subfolders count in the id:
            // "kde/viewer.desktop" becomes "kde-viewer.desktop".
            seenIds << id;
            const DesktopEntry entry = readDesktopEntry(path);
            if (!entry.shown)
                continue;
            for (const QString& type : entry.mimeTypes)
                if (wanted.contains(type)) {
                    applications << path;
                    // An application that matches by several types is listed once.
                    break;
                }
        }
    }
    return applications;
}

QString HCOpenWithApplications::defaultApplicationForKind(const QString& kind)
{
    const QStringList names = mimeNamesForKind(kind);
    if (names.isEmpty())
        return {};
    // Only the kind's own type is asked for, not its aliases or ancestors.
    return Workspace::desktopEntryPath(Workspace::defaultApplicationForMimeType(names.first()));
}

QString HCOpenWithApplications::applicationName(const QString& application)
{
    const DesktopEntry entry = readDesktopEntry(application);
    return entry.name.isEmpty() ? QFileInfo(application).completeBaseName() : entry.name;
}

QIcon HCOpenWithApplications::applicationIcon(const QString& application)
{
    const QString icon = readDesktopEntry(application).icon;
    if (icon.isEmpty())
        return {};
    // An icon is either an absolute file path or a name to look up in the icon theme.
    return QFileInfo(icon).isAbsolute() ? QIcon(icon) : QIcon::fromTheme(icon);
}
