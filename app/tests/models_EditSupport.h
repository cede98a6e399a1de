#pragma once
// Helpers of the tests that change archives: requests run on a worker thread
// as the window starts them, while the main thread answers the questions;
// peers read the results.

#include "HCZipDiskModel.h"
#include "HCZipTreeModel.h"
#include "NotificationCenter.h"
#include "models_Support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <functional>
#include <limits>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace halcyon::test {

// Everything in the folder that holds the path, sorted: what an edit left
// beside an archive.
inline QStringList besides(const QString& path)
{
    QStringList names =
        QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// On this thread only, the superuser's power to read what its modes forbid
// is given up, as a user who is not the superuser never has it.
inline bool readAsOwnerOnThisThread()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// A place that refuses writing an archive, even the superuser's: its folder
// mounted read-only, or the archive made immutable. `reason` is what the
// system says to a write there.
struct RefusingPlace {
    const char* name;
    const char* reason;
    bool folder;
};
inline const std::vector<RefusingPlace>& refusingPlaces()
{
    static const std::vector<RefusingPlace> places{{"read-only folder", "Read-only file system", true},
                                                   {"immutable archive", "Operation not permitted", false}};
    return places;
}

// Makes the place refuse writing for the life of the object, or till
// unlock(); locked() is false where this system cannot make it.
class PlaceLock {
public:
    PlaceLock(const RefusingPlace& place, const QString& archive)
        : m_place(place)
        , m_folder(QFileInfo(archive).path().toStdString())
        , m_archive(archive.toStdString())
    {
        m_locked = m_place.folder ? runCommand({"mount", "--bind", m_folder, m_folder}).status == 0
                                        && runCommand({"mount", "-o", "remount,ro,bind", m_folder}).status == 0
                                  : runCommand({"chattr", "+i", m_archive}).status == 0;
    }
    ~PlaceLock() { unlock(); }
    PlaceLock(const PlaceLock&) = delete;
    PlaceLock& operator=(const PlaceLock&) = delete;

    bool locked() const { return m_locked; }
    bool unlock()
    {
        if (!m_locked)
            return true;
        m_locked = false;
        return runCommand(m_place.folder ? std::vector<std::string>{"umount", m_folder}
                                         : std::vector<std::string>{"chattr", "-i", m_archive})
                   .status
               == 0;
    }

private:
    RefusingPlace m_place;
    std::string m_folder;
    std::string m_archive;
    bool m_locked = false;
};

// Runs a request on a worker thread and keeps the main thread's events going
// until it ends, as the window does.
inline void runOnWorker(const std::function<void()>& request)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        request();
        done = true;
    });
    serveEventsUntil([&] { return done.load(); }, std::numeric_limits<int>::max());
    worker.join();
    QCoreApplication::processEvents();
}

// Adds the items on disk to a folder of the archive (its top folder when
// none is given), as a drop on the window does.
inline void add(HCDocument& document, const QStringList& paths, VFNode* parent = nullptr)
{
    HCTreeModel* tree = document.treeModel();
    HCInsertParams params{paths, VFNodePtr(parent ? parent : tree->root()), false};
    runOnWorker([&] { tree->insertChildrenWithParams(params); });
}

// Deletes the items of these full names, as the window's Delete does.
inline void remove(HCDocument& document, const QStringList& fullNames)
{
    HCTreeModel* tree = document.treeModel();
    QList<VFNodePtr> nodes;
    for (const QString& name : fullNames)
        nodes << VFNodePtr(tree->nodeForFullName(name));
    runOnWorker([&] { tree->deleteNodes(nodes); });
}

// Answers every overwrite question of a tree model as the sheet would, and
// collects the errors its disk model reports.
class ModelWatcher : public QObject {
public:
    explicit ModelWatcher(HCDocument& document, bool overwrite = true, bool applyToAll = false)
    {
        HCTreeModel* tree = document.treeModel();
        NotificationCenter& center = NotificationCenter::defaultCenter();
        center.addObserver(this, HCTreeModelOverwriteInfoNotification, tree, [=, this](const Notification& note) {
            questions << note.userInfo.value("message").toString();
            tree->setApplyOverwriteToAll(applyToAll);
            tree->setOverwrite(overwrite);
            tree->setInfoPaused(false);
        });
        center.addObserver(this, HCDiskModelFileIOErrorNotification, document.diskModel(),
                           [this](const Notification& note) { errors << note.userInfo.value("description").toString(); });
        center.addObserver(this, HCDiskModelProcessWarningNotification, document.diskModel(),
                           [this](const Notification& note) { warnings << note.userInfo.value("description").toString(); });
    }

    QStringList questions;
    QStringList errors;
    QStringList warnings;
};

inline QString sha1Of(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

// What Python's zipfile sees: every member in order with its method, flags,
// attributes, comment, and the SHA-1 of its data (read without password; an
// encrypted member reads as "encrypted").
inline QJsonObject pythonView(const QString& archive)
{
    static const char* script = R"PY(
import hashlib, json, sys, zipfile
out = {"members": [], "comment": ""}
with zipfile.ZipFile(sys.argv[1]) as z:
    out["comment"] = z.comment.decode("utf-8", "replace")
    for i in z.infolist():
        entry = {"name": i.filename, "method": i.compress_type, "attr": i.external_attr >> 16,
                 "comment": i.comment.decode("utf-8", "replace"), "crc": i.CRC, "size": i.file_size,
                 "packed": i.compress_size}
        if i.flag_bits & 1:
            entry["sha1"] = "encrypted"
        else:
            entry["sha1"] = hashlib.sha1(z.read(i)).hexdigest()
        out["members"].append(entry)
print(json.dumps(out))
)PY";
    const CommandResult result = runCommand({"python3", "-c", script, archive.toStdString()});
    EXPECT_EQ(result.status, 0) << result.output;
    return QJsonDocument::fromJson(QByteArray::fromStdString(result.output)).object();
}

// Member name -> its entry in pythonView().
inline QMap<QString, QJsonObject> membersByName(const QJsonObject& view)
{
    QMap<QString, QJsonObject> members;
    for (const QJsonValue& value : view.value("members").toArray())
        members.insert(value.toObject().value("name").toString(), value.toObject());
    return members;
}

inline QStringList memberNames(const QJsonObject& view)
{
    QStringList names;
    for (const QJsonValue& value : view.value("members").toArray())
        names << value.toObject().value("name").toString();
    return names;
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void unzipTests(const QString& archive)
{
    const CommandResult result = runCommand({"unzip", "-tq", archive.toStdString()});
    EXPECT_EQ(result.status, 0) << result.output;
}

// A document of the ZIP family opened on an archive; null, and the test
// fails, when it does not open.
inline std::unique_ptr<QuietDocument> openZip(const QString& path)
{
    auto document = std::make_unique<QuietDocument>();
    if (document->open(path))
        return document;
    ADD_FAILURE() << "cannot open " << path.toStdString();
    return nullptr;
}

// The files of a folder, names and bytes, hidden ones included.
inline QMap<QString, QByteArray> folderContents(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        contents.insert(name, fileBytes(folder + u'/' + name));
    return contents;
}

}  // namespace halcyon::test
