#pragma once
// What the installer's tests share: bundles of the plug-in's layout made on
// the spot, a fixture with its own data folder and "/" stand-in, snapshots of
// folder trees, host activation on a fresh session bus, and small tmpfs mounts.

#include "AlertAnswerer.h"
#include "CMIDocument.h"
#include "PluginManifest.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>

namespace installer_test {

using halcyon::test::TempFolder;

inline bool isRoot()
{
    return ::geteuid() == 0;
}

// The assertion only leaves this function, so after a failed open the caller goes on with the test
// marked as failed. Missing parent folders are made first, and an existing file is replaced.
inline void writeText(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
}

// A missing or unreadable file gives the same empty result as an empty one, so callers can poll a
// marker that is not written yet. Links are followed.
inline QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fixture fills this by position, version then padding, so the order of the fields matters.
// Without a version, the manifest has no such key at all.
struct BundleRecipe {
    std::optional<int> version = 3;
    qint64 padding = 0;  // bytes of an extra resource, to fill small disks
    QString fileName = QStringLiteral("HalcyonCM.plugin");
};

// A bundle of the plug-in's layout, with the stub host as its host program.
inline QString makeBundle(const QString& folder, const BundleRecipe& recipe = {})
{
    const QString bundle = folder + QLatin1Char('/') + recipe.fileName;
    // Goes into the text files, so version 3 gives a library that reads "library 3" and no version
    // gives "library none".
    const QByteArray tag = recipe.version ? QByteArray::number(*recipe.version) : QByteArray("none");
    QByteArray manifest = "{\n  \"identifier\": \"com.vantor.HalcyonCM\",\n";
    if (recipe.version)
        manifest += "  \"version\": " + tag + ",\n";
    manifest += "  \"library\": \"lib/libHalcyonCM.so\",\n  \"host\": \"bin/halcyon-cm\"\n}\n";
    writeText(bundle + "/manifest.json", manifest);
    writeText(bundle + "/lib/libHalcyonCM.so", "library " + tag);
    writeText(bundle + "/resources/HalcyonCMHelp.html", "<p>help " + tag + "</p>");
    writeText(bundle + "/share/nautilus-python/extensions/halcyon_cm_nautilus.py", "# nautilus adapter " + tag);
    writeText(bundle + "/share/thunarx-python/extensions/halcyon_cm_thunar.py", "# thunar adapter " + tag);
    writeText(bundle + "/share/dbus-1/services/com.vantor.HalcyonCM.service",
              "[D-BUS Service]\nName=com.vantor.HalcyonCM\nExec=bin/halcyon-cm\n");
    // QFile::copy makes no folders, so bin must exist first. It does not overwrite either: a
    // second bundle at the same path keeps the host already there.
    QDir().mkpath(bundle + "/bin");
    QFile::copy(QStringLiteral(STUB_HOST), bundle + "/bin/halcyon-cm");
    // Mode 0755, set outright so that it does not depend on how the stub was built.
    QFile::setPermissions(bundle + "/bin/halcyon-cm", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                          | QFileDevice::ReadOther | QFileDevice::ExeOther
                                                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    if (recipe.padding > 0)
        writeText(bundle + "/resources/padding", QByteArray(recipe.padding, 'p'));
    return bundle;
}

// Every entry below a folder, hidden ones too, with its kind, mode, owner and
// contents or link target: two equal snapshots mean byte-identical trees.
using Snapshot = std::map<QString, QString>;

// Keys are relative to the root and keep their leading slash, so the root must be passed without a
// trailing one. A root-owned file of mode 0644 becomes "/manifest.json" with "100644 0:0 " and its
// hash. A missing root gives an empty snapshot.
inline Snapshot snapshot(const QString& root)
{
    Snapshot entries;
    // Without QDir::System the listing would leave out pipes, device nodes and broken links. Links
    // to folders are listed but not entered.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // lstat describes a link itself, where stat would describe its target.
        struct stat st {};
        ::lstat(path.toLocal8Bit().constData(), &st);
        QString description = QStringLiteral("%1 %2:%3 ").arg(st.st_mode, 0, 8).arg(st.st_uid).arg(st.st_gid);
        // symLinkTarget gives an absolute path, so a relative link reads differently in trees at
        // two places. Pipes and devices keep just mode and owner, since reading them could block.
        if (S_ISLNK(st.st_mode))
            description += QStringLiteral("-> ") + QFileInfo(path).symLinkTarget();
        else if (S_ISREG(st.st_mode))
            description += QString::fromLatin1(QCryptographicHash::hash(readText(path), QCryptographicHash::Sha256).toHex());
        entries[path.mid(root.size())] = description;
    }
    return entries;
}

// The entries in which two snapshots differ, one a line; empty when equal.
inline std::string differences(const Snapshot& before, const Snapshot& after)
{
    std::string text;
    // This pass finds lost and changed entries; those only in the later snapshot need the second
    // pass below.
    for (const auto& [path, description] : before) {
        const auto found = after.find(path);
        if (found == after.end())
            text += "gone: " + path.toStdString() + "\n";
        else if (found->second != description)
            text += "changed: " + path.toStdString() + " " + description.toStdString() + " -> " + found->second.toStdString() + "\n";
    }
    for (const auto& [path, description] : after)
        if (!before.count(path))
            text += "new: " + path.toStdString() + " " + description.toStdString() + "\n";
    return text;
}

// A fresh $XDG_DATA_HOME and a folder that stands for "/", for each test.
class InstallerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Null when the variable was not set, which TearDown tells from set but empty, so that it
        // can unset it again.
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        dataHome = QString::fromStdString(folder.path()) + "/home/.local/share";
        root = QString::fromStdString(folder.path()) + "/root";
        sources = QString::fromStdString(folder.path()) + "/sources";
        QDir().mkpath(dataHome);
        QDir().mkpath(root);
        QDir().mkpath(sources);
        qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
    }
    void TearDown() override
    {
        if (m_oldDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_oldDataHome);
    }

    QString userCopy(const QString& fileName = QStringLiteral("HalcyonCM.plugin")) const
    {
        return dataHome + "/halcyon/contextual-menu-items/" + fileName;
    }
    QString allCopy(const QString& fileName = QStringLiteral("HalcyonCM.plugin")) const
    {
        return root + "/usr/local/lib/halcyon/contextual-menu-items/" + fileName;
    }
    QString allData() const { return root + "/usr/local/share"; }

    // A bundle of that version in its own source folder.
    QString bundle(std::optional<int> version, qint64 padding = 0)
    {
        // Version 3 goes to "v3", or "v3-big" with padding, so bundles of several versions share
        // one file name and can replace each other when installed. The padding's size is not in
        // the name: two padded bundles of one version use the same folder.
        const QString where = sources + "/v" + (version ? QString::number(*version) : QStringLiteral("none"))
            + (padding ? QStringLiteral("-big") : QString());
        QDir().mkpath(where);
        return makeBundle(where, BundleRecipe{version, padding});
    }

    // Installs the bundle in this process with the alerts answered in order.
    bool install(const QString& path, const QStringList& answers, AlertAnswerer** seen = nullptr)
    {
        // Kept in the fixture so that a test can still ask for the last alert text after the
        // install. A pointer handed out through seen is valid until the next install or uninstall
        // replaces the object.
        answerer = std::make_unique<AlertAnswerer>(answers);
        if (seen)
            *seen = answerer.get();
        CMIDocument document;
        document.setAllUsersRoot(root);
        document.setPrivilegedProgram(QStringLiteral(PLUGININSTALLER));
        return document.readFromFile(path, CMIDocumentType);
    }
    bool uninstall(const QStringList& answers)
    {
        answerer = std::make_unique<AlertAnswerer>(answers);
        CMIDocument document;
        document.setAllUsersRoot(root);
        document.setPrivilegedProgram(QStringLiteral(PLUGININSTALLER));
        // The fixture makes nothing at this path, so the uninstall has no bundle to read there,
        // just a file name.
        return document.uninstall(QStringLiteral("/anywhere/HalcyonCM.plugin"));
    }

    TempFolder folder;
    QString dataHome, root, sources;
    std::unique_ptr<AlertAnswerer> answerer;

private:
    QByteArray m_oldDataHome;
};

// The exact wording tests compare with, so a change to the installer's message must be made here
// too. The extra sentence for "all users" stands before the restart question.
inline QString successText(const QString& audience)
{
    QString text = QStringLiteral("HalcyonCM plug-in is successfully installed for %1 of this computer.").arg(audience);
    if (audience == QLatin1String("all users"))
        text += QStringLiteral(" Other users of this computer need to restart their file manager too.");
    return text + QStringLiteral(" You need to restart your file manager before using it. Do you want to restart it now?");
}

struct Activation {
    bool started = false;
    QString program;  // the program the bus daemon started
    QString output;
};

// Starts the host by D-Bus activation on a fresh session bus whose daemon
// reads service files from these data folders.
inline Activation activateHost(const QString& dataHome, const QString& dataDirs, const QString& markerFile)
{
    // A line left by an earlier start would otherwise be taken for this one's.
    QFile::remove(markerFile);
    QProcess bus;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", dataHome);
    environment.insert("XDG_DATA_DIRS", dataDirs);
    environment.insert("HALCYON_STUB_MARKER", markerFile);
    // Keeps the address of the tester's own session bus from what is started here.
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    bus.setProcessEnvironment(environment);
    bus.setProcessChannelMode(QProcess::MergedChannels);
    // The reply limit of 20 seconds is shorter than the 30 seconds waited below, so a stuck
    // activation normally ends with dbus-send's error in the output instead of a kill.
    bus.start("dbus-run-session", {"--", "dbus-send", "--session", "--print-reply", "--reply-timeout=20000",
                                   "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.StartServiceByName", "string:com.vantor.HalcyonCM", "uint32:0"});
    Activation activation;
    if (!bus.waitForFinished(30000))
        bus.kill();
    activation.output = QString::fromLocal8Bit(bus.readAll());
    // The bus answers 1 when this call started the service and 2 when it was already running, so
    // only a real start counts.
    activation.started = bus.exitCode() == 0 && activation.output.contains("uint32 1");
    // The program follows the eight characters of "started "; with several such lines the last one
    // wins.
    for (const QByteArray& line : readText(markerFile).split('\n'))
        if (line.startsWith("started "))
            activation.program = QString::fromLocal8Bit(line.mid(8));
    return activation;
}

// A tmpfs of that size mounted on the folder for the life of the object.
class SmallDisk {
public:
    // The folder must exist and the caller needs the right to mount; otherwise mounted() stays
    // false. The mode is given because a tmpfs is otherwise writable by everyone, with mode 1777.
    SmallDisk(const QString& where, qint64 bytes) : m_where(where.toLocal8Bit())
    {
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        m_mounted = ::mount("tmpfs", m_where.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    // MNT_DETACH takes the mount away even while a file below it is still open, where a plain
    // unmount would fail as busy. Nothing is unmounted if the mount had failed.
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_where.constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    // A remount changes the flags of the existing mount and keeps its files, so a test can fill
    // the disk first. Source and type are ignored here and may be null.
    bool makeReadOnly()
    {
        return ::mount(nullptr, m_where.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QByteArray m_where;
    bool m_mounted = false;
};

}  // namespace installer_test
