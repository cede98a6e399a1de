/*
 * Finds plug-in bundles and turns them into live instances. contextualMenuFolders gives the places
 * in order of precedence, discoverPlugInBundles reads each bundle's manifest there and keeps the
 * first of each identifier, and loadPlugIn opens a bundle's library and calls its factories. An
 * empty identifier is the mark of an unusable bundle that ties reading to discovery.
 */
#include "PlugInBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>

#include <dlfcn.h>

namespace cm {

namespace {

// Judges the text alone: "a/../b" is refused although it would stay inside, while "lib/..x" passes
// because only a whole ".." component counts.
bool staysInside(const QString& relative)
{
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')))
        return false;
    return !relative.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

}  // namespace

PlugInBundle PlugInBundle::read(const QString& bundlePath)
{
    PlugInBundle bundle;
    QFile file(bundlePath + QStringLiteral("/manifest.json"));
    if (!file.open(QIODevice::ReadOnly))
        return bundle;
    // At most 1 MiB is read. Text that does not parse gives an empty object, hence an empty
    // library name, which the check below turns down.
    const QJsonObject manifest = QJsonDocument::fromJson(file.read(1 << 20)).object();
    const QString library = manifest.value(QStringLiteral("library")).toString();
    if (!staysInside(library))
        return bundle;
    const QJsonObject factories = manifest.value(QStringLiteral("factories")).toObject();
    const QJsonArray menuFactories
        = manifest.value(QStringLiteral("types")).toObject().value(kContextualMenuTypeIDString).toArray();
    for (const QJsonValue& factory : menuFactories) {
        // An entry needs both a usable id and a function name; one that lacks either is dropped
        // without spoiling the others.
        const UUIDBytes id = UUIDBytes::fromString(factory.toString());
        const QString function = factories.value(factory.toString()).toString();
        if (!id.isNull() && !function.isEmpty())
            bundle.factoriesForMenuType.append({id, function});
    }
    // The fields callers test are filled only after the library name has passed, so each earlier
    // return leaves the identifier empty.
    bundle.path = QFileInfo(bundlePath).absoluteFilePath();
    bundle.identifier = manifest.value(QStringLiteral("identifier")).toString();
    bundle.version = manifest.value(QStringLiteral("version")).toInt();
    bundle.library = bundle.path + QLatin1Char('/') + library;
    bundle.browseMarker = manifest.value(QStringLiteral("browseMarker")).toString();
    return bundle;
}

QStringList contextualMenuFolders()
{
    // Set but empty counts as not set. Empty parts are skipped, so "/a::/b" gives two folders.
    const QByteArray override = qgetenv("HALCYON_CM_ITEMS");
    if (!override.isEmpty())
        return QString::fromLocal8Bit(override).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QString dataHome = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask.
    if (dataHome.isEmpty() || !dataHome.startsWith(QLatin1Char('/')))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return {dataHome + QStringLiteral("/halcyon/contextual-menu-items"),
            QStringLiteral("/usr/local/lib/halcyon/contextual-menu-items")};
}

QList<PlugInBundle> discoverPlugInBundles(const QStringList& folders, QStringList* unreadable)
{
    QList<PlugInBundle> bundles;
    QSet<QString> seen;
    for (const QString& folder : folders) {
        // Sorting by name settles which of two bundles with one identifier in the same folder
        // wins.
        const QStringList names = QDir(folder).entryList({QStringLiteral("*.plugin")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : names) {
            const PlugInBundle bundle = PlugInBundle::read(folder + QLatin1Char('/') + name);
            // Reported before the skip below, which also drops duplicates; those are not listed as
            // unreadable.
            if (bundle.identifier.isEmpty() && unreadable)
                unreadable->append(folder + QLatin1Char('/') + name);
            if (bundle.identifier.isEmpty() || seen.contains(bundle.identifier))
                continue;
            seen.insert(bundle.identifier);
            bundles.append(bundle);
        }
    }
    return bundles;
}

QList<LoadedPlugIn> loadPlugIn(const PlugInBundle& bundle, QString* error)
{
    QList<LoadedPlugIn> loaded;
    // Kept loaded for the process's life, as the instances live on in it.
    void* library = ::dlopen(QFile::encodeName(bundle.library).constData(), RTLD_NOW | RTLD_LOCAL);
    // With RTLD_NOW, a function the library needs and cannot find makes the load fail here rather
    // than at a later call.
    if (!library) {
        if (error)
            *error = QString::fromLocal8Bit(::dlerror());
        return loaded;
    }
    for (const auto& [factoryID, function] : bundle.factoriesForMenuType) {
        auto factory = reinterpret_cast<PlugInFactoryFunction>(::dlsym(library, function.toLatin1().constData()));
        // A missing function costs only this factory. The error text may therefore be set although
        // the list is not empty, and it names the last such function.
        if (!factory) {
            if (error)
                *error = QStringLiteral("%1 has no function %2").arg(bundle.library, function);
            continue;
        }
        void* unknown = factory(nullptr, &kContextualMenuTypeID());
        ContextualMenuInterfaceStruct* table = interfaceOf(unknown);
        // A factory that yields no interface table is passed over without a message.
        if (!table)
            continue;
        // The instance has to be asked for before the Release below, which may give up the last
        // reference when the query fails.
        void* instance = nullptr;
        if (table->QueryInterface(unknown, kContextualMenuInterfaceID(), &instance) == S_OK && instance)
            loaded.append({bundle, instance});
        // The factory's own reference; the interface holds one more.
        table->Release(unknown);
    }
    return loaded;
}

}  // namespace cm
