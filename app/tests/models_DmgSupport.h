#pragma once
// Helpers of the disk-image model tests: a private cache folder (where the
// command attaches images), sample volumes, images made by our command and
// by peers, documents that answer the open window's questions, and what
// 7z sees in an image.
#include "HCDmgDiskModel.h"
#include "HCDmgToolRunner.h"
#include "HCDmgTreeModel.h"
#include "HCModeString.h"
#include "HCOpenDocTabView.h"
#include "IsolatedHome.h"
#include "MacMetadata.h"
#include "models_EditSupport.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <unistd.h>

namespace halcyon::test {

struct ToolResult {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

inline ToolResult hdiutil(const QStringList& arguments, const QByteArray& feed = {})
{
    QProcess process;
    process.start(HCDmgToolRunner::commandPath(), arguments);
    process.waitForStarted();
    process.write(feed);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

inline QByteArray finderInfo(const char* type, const char* creator, quint16 flags = 0)
{
    QByteArray info(32, '\0');
    info.replace(0, 4, QByteArray(type, 4));
    info.replace(4, 4, QByteArray(creator, 4));
    info[8] = char(flags >> 8);
    info[9] = char(flags & 0xff);
    return info;
}

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

inline void setTime(const QString& path, qint64 seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// A small volume with what an image can hold: a typed file with a resource
// fork, an invisible one, a link, nested and empty folders, an empty file,
// a file of several chunks, a read-only file and a read-only folder.
inline void makeSampleTree(const QString& root)
{
    writeBytes(root + "/read me.txt", "Hello from the volume\n");
    writeBytes(root + "/Docs/big.bin", QByteArray::fromStdString(sampleBytes(700000, 7, false)));
    writeBytes(root + "/Docs/empty.txt", {});
    writeBytes(root + "/Docs/Inner/deep.txt", "deep\n");
    writeBytes(root + "/.hidden", "secret\n");
    writeBytes(root + "/typed", "typed data");
    QDir().mkpath(root + "/Empty Folder");
    MacMetadata::writeFinderInfo(root + "/typed", finderInfo("TEXT", "ttxt"));
    MacMetadata::writeResourceFork(root + "/typed", QByteArray(30, 'r'));
    writeBytes(root + "/flagged.dat", "flagged");
    MacMetadata::writeFinderInfo(root + "/flagged.dat", finderInfo("\0\0\0\0", "\0\0\0\0", 0x4000));
    ::symlink("read me.txt", QFile::encodeName(root + "/link").constData());
    ::chmod(QFile::encodeName(root + "/read me.txt").constData(), 0640);
    ::chmod(QFile::encodeName(root + "/Docs/empty.txt").constData(), 0444);
    ::chmod(QFile::encodeName(root + "/Empty Folder").constData(), 0555);
    for (const char* item : {"/read me.txt", "/Docs/big.bin", "/Docs/empty.txt", "/Docs/Inner/deep.txt", "/.hidden",
                                "/typed", "/flagged.dat", "/link", "/Docs/Inner", "/Docs", "/Empty Folder"})
        setTime(root + item, 1500000000 + qint64(std::strlen(item)) * 1000);
}

// An image of the folder in one of our formats, made as the application
// makes them: the HFS+ hybrid, converted.
inline QString makeImage(const QString& folder, const QString& format, const QString& output,
                         const QString& segmentSize = {})
{
    const QString hybrid = output + ".hybrid.iso";
    const ToolResult made = hdiutil({"makehybrid", "-o", hybrid, folder, "-hfs"});
    EXPECT_EQ(made.status, 0) << made.err.toStdString();
    QStringList arguments{"convert", hybrid, "-o", output, "-format", format};
    if (!segmentSize.isEmpty())
        arguments << "-segmentSize" << segmentSize;
    const ToolResult converted = hdiutil(arguments);
    EXPECT_EQ(converted.status, 0) << converted.err.toStdString();
    QFile::remove(hybrid);
    return output;
}

// One entry as `7z l -slt` lists it.
struct SevenZipEntry {
    bool folder = false;
    quint64 size = 0;
    QString modified;
    QString mode;
    QString link;
};

inline QMap<QString, SevenZipEntry> sevenZipListing(const QString& image, const QString& type = {})
{
    std::vector<std::string> argv{"7z", "l", "-slt"};
    if (!type.isEmpty())
        argv.push_back(type.toStdString());
    argv.push_back(image.toStdString());
    const CommandResult listed = runCommand(argv);
    EXPECT_EQ(listed.status, 0) << listed.output;
    QMap<QString, SevenZipEntry> entries;
    const QString text = QString::fromStdString(listed.output);
    const qsizetype start = text.indexOf("\n----------\n");
    QString path;
    for (const QString& line : text.mid(start + 1).split(u'\n')) {
        const qsizetype eq = line.indexOf(" = ");
        const QString key = eq < 0 ? QString() : line.left(eq);
        const QString value = eq < 0 ? QString() : line.mid(eq + 3);
        if (key == "Path")
            path = value;
        else if (key == "Folder")
            entries[path].folder = value == "+";
        else if (key == "Size")
            entries[path].size = value.toULongLong();
        else if (key == "Modified")
            entries[path].modified = value.left(19);
        else if (key == "Mode")
            entries[path].mode = value;
        else if (key == "Symbolic Link")
            entries[path].link = value;
    }
    return entries;
}

// Everything below a folder: relative path -> kind, mode, bytes or target,
// modification time, Finder information and resource fork.
inline QMap<QString, QString> describeTree(const QString& root, bool withMetadata = true)
{
    QMap<QString, QString> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        if (QFileInfo(path).fileName().startsWith("._"))
            continue;
        struct stat st;
        ::lstat(QFile::encodeName(path).constData(), &st);
        QString text = QString::number(st.st_mode, 8);
        if (S_ISLNK(st.st_mode))
            text += " -> " + QFileInfo(path).symLinkTarget().section(u'/', -1);
        else if (S_ISREG(st.st_mode))
            text += ' ' + sha1Of(fileBytes(path));
        if (!S_ISDIR(st.st_mode))
            text += ' ' + QString::number(st.st_mtim.tv_sec);
        if (withMetadata && !S_ISLNK(st.st_mode)) {
            const QByteArray info = MacMetadata::readFinderInfo(path).value_or(QByteArray());
            // "????" is the type and creator of a writer that knew none.
            const bool unknown = info.startsWith("????????") && info.mid(8).count('\0') == info.size() - 8;
            if (info.count('\0') != info.size() && !unknown)
                text += " info:" + QString::fromLatin1(info.left(10).toHex());
            if (const auto fork = MacMetadata::readResourceFork(path))
                text += " fork:" + sha1Of(*fork);
        }
        tree.insert(relative, text);
    }
    return tree;
}

// Readable in a failure message.
inline std::string lines(const QMap<QString, QString>& map)
{
    std::string text;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        text += (it.key() + ": " + it.value()).toStdString() + "\n";
    return text;
}
inline std::string lines(const QStringList& list)
{
    return list.join('\n').toStdString();
}

// A disk-image document as the application opens one: the open window is
// real, and its questions are answered from `passwords` and `modes` (the
// tag given), each counted.
class DmgDocument : public HCDocument {
public:
    int preference = 30001;
    QStringList passwords;
    QList<int> modes;
    int passwordQuestions = 0;
    int modeQuestions = 0;
    QStringList failures;
    // Asked by the worker each time it polls the cancel flag: a cancel at an
    // exact point of the work, whatever the main thread is busy with.
    std::function<bool()> cancelsWhen;
    // The opening window's Cancel is clicked once its bar shows this
    // percentage (-1: never).
    int cancelsOpenAtPercent = -1;

    // The highest share of the opening's work its window showed, 0 to 1.
    double shownProgress = 0;

    bool isCancelling() const override { return HCDocument::isCancelling() || (cancelsWhen && cancelsWhen()); }

    // A listing in this process shows its progress as it goes: Cancel is
    // clicked there at once, whatever the timers do.
    void showListingProgress(quint64 done, quint64 total) override
    {
        HCDocument::showListingProgress(done, total);
        if (total == 0)
            return;
        shownProgress = std::max(shownProgress, double(std::min(done, total)) / double(total));
        if (cancelsOpenAtPercent >= 0 && done * 100 >= quint64(cancelsOpenAtPercent) * total)
            if (QDialog* window = openWindow())
                if (auto* cancel = window->findChild<QPushButton*>("openCancelButton"); cancel && cancel->isVisible() && cancel->isEnabled())
                    cancel->click();
    }

    bool open(const QString& path, const QString& type = HCDiskImageType)
    {
        setFileName(path);
        setFileType(type);
        QTimer answering;
        answering.setInterval(20);
        QObject::connect(&answering, &QTimer::timeout, this, [this] { answer(); });
        answering.start();
        return readFromFile(path, type);
    }

    HCDmgDiskModel* disk() const { return static_cast<HCDmgDiskModel*>(diskModel()); }
    HCDmgTreeModel* tree() const { return static_cast<HCDmgTreeModel*>(treeModel()); }

    // The tree model with the request's working lists in reach.
    class Tree : public HCDmgTreeModel {
    public:
        using HCDmgTreeModel::HCDmgTreeModel;
        using HCTreeModel::extractedNodes;
        using HCTreeModel::setFreeDiskSpace;
        using HCTreeModel::setTotalBytes;
    };
    Tree* testTree() const { return static_cast<Tree*>(treeModel()); }

protected:
    class Disk : public HCDmgDiskModel {
    public:
        Disk(HCDocument* document, int preference)
            : HCDmgDiskModel(document)
            , m_preference(preference)
        {
        }

    protected:
        int openModePreference() const override { return m_preference; }

    private:
        int m_preference;
    };

    bool makeModels(const QString&, bool) override
    {
        auto tree = std::make_unique<Tree>(this);
        setModels(std::move(tree), std::make_unique<Disk>(this, preference));
        return true;
    }

    void presentOpenFailure(const QString&) override { failures << diskModel()->openFailureReason(); }

private:
    void answer()
    {
        QDialog* window = openWindow();
        if (!window || !openTabView())
            return;
        const int tab = openTabView()->currentIndex();
        if (tab == 0 && cancelsOpenAtPercent >= 0) {
            auto* cancel = window->findChild<QPushButton*>("openCancelButton");
            auto* bar = window->findChild<QProgressBar*>("openProgressIndicator");
            if (cancel->isVisible() && cancel->isEnabled() && bar->maximum() > 0
                && bar->value() * 100 >= cancelsOpenAtPercent * bar->maximum())
                cancel->click();
        } else if (tab == 1) {
            ++passwordQuestions;
            window->findChild<QLineEdit*>("passwordTextField")->setText(passwords.isEmpty() ? QString() : passwords.takeFirst());
            window->findChild<QPushButton*>("passwordOKButton")->click();
        } else if (tab == 2) {
            ++modeQuestions;
            const int tag = modes.isEmpty() ? HCOpenReadOnlyTag : modes.takeFirst();
            window->findChild<QRadioButton*>(tag == HCOpenReadOnlyTag ? "openReadOnlyCell" : "openReadWriteCell")
                ->setChecked(true);
            window->findChild<QPushButton*>("openTypeOKButton")->click();
        }
    }
};

// The warnings an opened document's disk model gives, as the window asks for them.
inline QStringList openWarnings(DmgDocument& doc)
{
    QStringList warnings;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(&observer, HCDiskModelOpenWarningNotification, doc.diskModel(),
                                                    [&](const Notification& note) {
                                                        warnings << note.userInfo.value("description").toString();
                                                    });
    doc.disk()->isWarningOnOpen();
    return warnings;
}

// What the document's close does to its disk model, without giving the
// document itself away (the tests own their documents).
inline void closeDocument(HCDocument& doc)
{
    if (doc.diskModel())
        doc.diskModel()->close();
}

// The attachments folder of the private cache: empty once all is detached.
inline QStringList attachments()
{
    return QDir(QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")) + "/Halcyon/.temp/attached")
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// Points the models at a wrapper of the command for the life of the
// object: it logs every command line, then runs the real command unless the
// verb is in `kill` (the wrapper kills itself) or in `fail` (it fails with
// the given reason).
class CommandWrapper {
public:
    explicit CommandWrapper(const QString& folder, const QString& kill = {}, const QString& fail = {},
                            const QString& reason = {})
        : m_log(folder + "/commands.log")
        , m_old(qgetenv("HALCYON_HDIUTIL"))
    {
        QFile::remove(m_log);
        const QString real = HCDmgToolRunner::commandPath();
        const QString script = folder + "/hdiutil-wrapper";
        writeBytes(script, QStringLiteral("#!/bin/sh\n"
                                          "echo \"$@\" >> '%1'\n"
                                          "if [ \"$1\" = '%2' ]; then kill -9 $$; fi\n"
                                          "if [ \"$1\" = '%3' ]; then echo \"hdiutil: $1 failed - %4\" >&2; exit 1; fi\n"
                                          "exec '%5' \"$@\"\n")
                               .arg(m_log, kill, fail, reason, real)
                               .toUtf8());
        ::chmod(QFile::encodeName(script).constData(), 0755);
        qputenv("HALCYON_HDIUTIL", script.toUtf8());
    }
    ~CommandWrapper()
    {
        if (m_old.isNull())
            qunsetenv("HALCYON_HDIUTIL");
        else
            qputenv("HALCYON_HDIUTIL", m_old);
    }
    QStringList lines() const { return QString::fromUtf8(fileBytes(m_log)).split(u'\n', Qt::SkipEmptyParts); }

private:
    QString m_log;
    QByteArray m_old;
};

inline QStringList workingCopies()
{
    return QDir(QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")) + "/Halcyon/.temp/tempApp")
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

}  // namespace halcyon::test
