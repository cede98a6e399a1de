#pragma once
// Helpers of the RAR model tests: the fixtures, a document opened as a RAR
// archive whose requests run on a worker thread as the window starts them,
// and bsdtar as the peer that lists and extracts.

#include "HCRarDiskModel.h"
#include "HCRarTreeModel.h"
#include "IsolatedHome.h"
#include "NotificationCenter.h"
#include "models_ExtractSupport.h"
#include "models_Support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QDir>
#include <QFile>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace halcyon::test::rarmodels {

// The RAR fixture of that name; a missing one fails the test.
inline QString rarFixture(const QString& name)
{
    const QString path = QString::fromStdString(fixturesDir()) + "/rar/" + name;
    if (!QFile::exists(path))
        ADD_FAILURE() << "missing fixture " << path.toStdString();
    return path;
}

// A document whose models a test may choose.
class RarDocument : public QuietDocument {
public:
    using HCDocument::setModels;
};

// A RAR document and what its models tell the user.
class RarSession : public QObject {
public:
    using DiskFactory = std::function<std::unique_ptr<HCRarDiskModel>(HCDocument*)>;
    // password: what the document holds before it opens, as its open window would
    // leave it.
    explicit RarSession(const QString& archive, const QString& type = HCRarArchiveType, const DiskFactory& makeDisk = {},
                        const QString& password = {})
        : document(new RarDocument)
    {
        if (makeDisk)
            document->setModels(std::make_unique<HCRarTreeModel>(document), makeDisk(document));
        if (!password.isNull())
            document->setFileParameters({{HCFilePasswordKey, HCPasswordData(password)}});
        NotificationCenter& center = NotificationCenter::defaultCenter();
        center.addObserver(this, HCDiskModelPasswordRequestedNotification, nullptr,
                           [this](const Notification& n) {
                               HCDiskModel* disk = document->diskModel();
                               if (n.object != disk)
                                   return;
                               passwordRequests << n.userInfo.value("description").toString();
                               // Answers run out: the user cancels.
                               const auto [password, decision] = passwordAnswers.isEmpty()
                                                                     ? std::pair<QString, int>{QString(), 2}
                                                                     : passwordAnswers.takeFirst();
                               document->setFileParameters({{HCFilePasswordKey, HCPasswordData(password)}});
                               disk->setPasswordDecision(decision);
                               disk->setPaused(false);
                           });
        opened = document->open(archive, type);
        if (!opened)
            return;
        HCDiskModel* model = document->diskModel();
        center.addObserver(this, HCDiskModelFileIOErrorNotification, model,
                           [this](const Notification& n) { errors << n.userInfo.value("description").toString(); });
        center.addObserver(this, HCDiskModelProcessWarningNotification, model, [this, model](const Notification& n) {
            warnings << n.userInfo.value("description").toString();
            if (answerWarnings)
                model->setPaused(false);
        });
        center.addObserver(this, HCDiskModelOpenWarningNotification, model,
                           [this](const Notification& n) { openWarnings << n.userInfo.value("description").toString(); });
        center.addObserver(this, HCTreeModelOverwriteInfoNotification, document->treeModel(),
                           [this](const Notification&) {
                               tree()->setOverwrite(true);
                               tree()->setInfoPaused(false);
                           });
        center.addObserver(this, HCTreeModelDefaultPreviewAppInfoNotification, document->treeModel(),
                           [this](const Notification& n) { noApplication << n.userInfo.value("fileName").toString(); });
    }
    ~RarSession() override
    {
        NotificationCenter::defaultCenter().removeObserver(this);
        delete document;
    }

    HCTreeModel* tree() const { return document->treeModel(); }
    HCRarDiskModel* disk() const { return static_cast<HCRarDiskModel*>(document->diskModel()); }
    HCEntryRecord* record(const QString& fullName) const { return recordAt(tree(), fullName); }

    QList<VFNodePtr> nodes(const QStringList& fullNames) const
    {
        QList<VFNodePtr> found;
        for (const QString& name : fullNames)
            found << VFNodePtr(tree()->nodeForFullName(name));
        return found;
    }
    QList<VFNodePtr> everything() const { return tree()->root()->children(); }

    // Starts a request on a worker thread; finished() says when it ended.
    void start(const std::function<void()>& request)
    {
        m_done = false;
        m_worker = std::thread([this, request] {
            request();
            m_done = true;
        });
    }
    bool finished() const { return m_done; }
    void join()
    {
        if (m_worker.joinable())
            m_worker.join();
    }
    // Runs a request and keeps the main thread's events going until it ends.
    void run(const std::function<void()>& request)
    {
        start(request);
        if (!serveEventsUntil([&] { return m_done.load(); }, 120000)) {
            ADD_FAILURE() << "the request never ended";
            m_worker.detach();
            return;
        }
        join();
        QCoreApplication::processEvents();
    }
    void extract(const QList<VFNodePtr>& selected, const QString& destination)
    {
        run([this, selected, destination] { tree()->extractNodesToDestination(selected, destination); });
    }

    RarDocument* document;
    bool opened = false;
    bool answerWarnings = true;
    QStringList errors, warnings, openWarnings, passwordRequests, noApplication;
    // The answers to password requests in turn: the password and the sheet's decision.
    QList<std::pair<QString, int>> passwordAnswers;

private:
    std::thread m_worker;
    std::atomic<bool> m_done{true};
};

// One line of `bsdtar -tvf`.
struct PeerEntry {
    QString name;  // without a trailing "/"
    char kind = '-';
    qint64 size = 0;
    QString date;  // "Mon D YYYY"
};

// nullopt when bsdtar fails on the file or reports an error; with `upToError`
// the entries it listed before the error.
inline std::optional<QList<PeerEntry>> bsdtarListing(const QString& path, bool upToError = false)
{
    CommandResult result = runCommand({"timeout", "10", "bsdtar", "-tvf", path.toStdString()});
    const size_t error = result.output.find("bsdtar:");
    if (!upToError && (result.status != 0 || error != std::string::npos))
        return std::nullopt;
    if (error != std::string::npos)
        result.output = result.output.substr(0, error) + "\n";
    QList<PeerEntry> entries;
    std::istringstream in(result.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 10)
            continue;
        std::istringstream fields(line);
        std::string mode, links, uid, gid, month, day, year, rest;
        PeerEntry entry;
        fields >> mode >> links >> uid >> gid >> entry.size >> month >> day >> year;
        std::getline(fields, rest);
        QString name = QString::fromUtf8(rest).mid(1);
        if (mode[0] == 'l')
            name = name.left(name.indexOf(" -> "));
        if (const qsizetype link = name.indexOf(" link to "); link >= 0) {
            name = name.left(link);
            entry.kind = 'h';
        } else {
            entry.kind = mode[0];
        }
        while (name.endsWith('/'))
            name.chop(1);
        entry.name = name;
        entry.date = QString::fromStdString(month + " " + day + " " + year);
        entries << entry;
    }
    return entries;
}

inline QString dateLikeBsdtar(qint64 seconds)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds);
    return QLocale::c().toString(local, "MMM d yyyy");
}

}  // namespace halcyon::test::rarmodels
