/*
 * Hands files to the desktop through Qt and the helper programs xdg-mime and canberra-gtk-play.
 * Opening a file is a chain: its MIME type gives a desktop-entry id, the id a path, the entry's
 * Exec value an argument list, and that list is started detached. A link that finds nothing
 * returns an empty string or list, which the next one passes on until openFile returns false. The
 * query budget is a process-wide value that callers may change.
 */
#include "Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

namespace Workspace {
namespace {

// The value of a key in the [Desktop Entry] group, string escapes undone.
QString desktopEntryValue(const QString& desktopFile, const QString& key)
{
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    bool inEntry = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // The whole key has to match, so a translated line such as Name[de] is passed over. The
        // first match ends the search.
        if (equals < 0 || line.left(equals).trimmed() != key)
            continue;
        // Trimmed before the escapes are undone, so a blank written as \s at either end survives.
        const QString raw = line.mid(equals + 1).trimmed();
        QString value;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] != u'\\' || i + 1 == raw.size()) {
                value += raw[i];
                continue;
            }
            // Escapes other than these belong to the Exec quoting and stay.
            const QChar next = raw[++i];
            // An Exec value is unescaped twice, here and in splitExec: four backslashes inside
            // quotes become two here and one there.
            if (next == u's')
                value += u' ';
            else if (next == u'n')
                value += u'\n';
            else if (next == u't')
                value += u'\t';
            else if (next == u'r')
                value += u'\r';
            else if (next == u'\\')
                value += u'\\';
            else
                value += QStringView(raw).mid(i - 1, 2);
        }
        return value;
    }
    return {};
}

// Splits an Exec value into arguments: blanks separate them, double quotes
// group them, and inside quotes a backslash keeps the next character.
QStringList splitExec(const QString& exec)
{
    QStringList arguments;
    QString current;
    bool quoted = false;
    // Tells an empty quoted argument from none: "" sets it while current stays empty and yields
    // one empty string, but a run of blanks yields nothing.
    bool started = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < exec.size())
                current += exec[++i];
            else if (c == u'"')
                quoted = false;
            else
                current += c;
        } else if (c == u'"') {
            quoted = started = true;
        } else if (c.isSpace()) {
            if (started)
                arguments << current;
            current.clear();
            started = false;
        } else {
            current += c;
            started = true;
        }
    }
    // The last argument has no blank behind it; text after an unclosed quote ends up here too.
    if (started)
        arguments << current;
    return arguments;
}

QStringList fileUrls(const QStringList& files)
{
    QStringList urls;
    for (const QString& file : files)
        urls << QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString(QUrl::FullyEncoded);
    return urls;
}
}  // namespace

bool recycleItem(const QString& path, QString* error)
{
    // The home trash lives in the data folder, which a fresh account may
    // not have yet.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QFile item(path);
    if (item.moveToTrash())
        return true;
    if (error)
        *error = item.errorString();
    return false;
}

// Returns a reference, so assigning to the result changes the limit for later queries.
std::chrono::milliseconds& defaultApplicationQueryBudget()
{
    static std::chrono::milliseconds budget(10000);
    return budget;
}

QString defaultApplicationForMimeType(const QString& mimeType)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (tool.isEmpty() || mimeType.isEmpty())
        return {};
    QProcess query;
    query.start(tool, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    // waitForFinished also returns false when the tool could not be started, so that case, a
    // timeout, a crash and an error exit share one way out.
    if (!query.waitForFinished(int(defaultApplicationQueryBudget().count())) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) {
        query.kill();
        // Gives the killed tool time to go, so a call can last about a second longer than the
        // budget.
        query.waitForFinished(1000);
        return {};
    }
    // Only the first line counts; no output gives an empty string, which reads as no default
    // application.
    return QString::fromLocal8Bit(query.readAllStandardOutput()).split(u'\n').value(0).trimmed();
}

QString desktopEntryPath(const QString& application)
{
    if (!application.endsWith(QLatin1String(".desktop")))
        return {};
    // A slash marks a path, which is used as given if it is a file; a bare id is looked up in the
    // standard applications folders.
    if (application.contains(u'/'))
        return QFileInfo(application).isFile() ? application : QString();
    return QStandardPaths::locate(QStandardPaths::ApplicationsLocation, application);
}

QStringList desktopEntryCommand(const QString& desktopFile, const QStringList& files)
{
    QStringList command;
    bool tookFiles = false;
    // Splitting comes before expansion, so what replaces a code is not split again: with
    // Name=Image Viewer, %c gives the single argument "Image Viewer".
    for (const QString& argument : splitExec(desktopEntryValue(desktopFile, QStringLiteral("Exec")))) {
        if (argument == QLatin1String("%f") || argument == QLatin1String("%F")) {
            command << (argument == QLatin1String("%f") ? files.mid(0, 1) : files);
            tookFiles = true;
            continue;
        }
        if (argument == QLatin1String("%u") || argument == QLatin1String("%U")) {
            command << (argument == QLatin1String("%u") ? fileUrls(files.mid(0, 1)) : fileUrls(files));
            tookFiles = true;
            continue;
        }
        if (argument == QLatin1String("%i")) {
            const QString icon = desktopEntryValue(desktopFile, QStringLiteral("Icon"));
            // Adds two arguments or none, so --icon is not left without its value.
            if (!icon.isEmpty())
                command << QStringLiteral("--icon") << icon;
            continue;
        }
        // Codes inside an argument: the name, the entry's own path, a literal
        // percent; the deprecated ones vanish.
        QString expanded;
        for (qsizetype i = 0; i < argument.size(); ++i) {
            // A percent sign at the very end has no code after it and is kept; 50%% becomes 50%.
            if (argument[i] != u'%' || i + 1 == argument.size()) {
                expanded += argument[i];
                continue;
            }
            const QChar code = argument[++i];
            if (code == u'%')
                expanded += u'%';
            else if (code == u'c')
                expanded += desktopEntryValue(desktopFile, QStringLiteral("Name"));
            else if (code == u'k')
                expanded += desktopFile;
        }
        // An argument made up of a vanished code, such as a lone %d, must not reach the program as
        // an empty string.
        if (!expanded.isEmpty())
            command << expanded;
    }
    // An entry without a file code gets the files at the end. Without the test for an empty
    // command, a missing Exec would make the first file the program to run.
    if (!command.isEmpty() && !tookFiles)
        command << files;
    return command;
}

bool openFile(const QString& path, const QString& application)
{
    if (!QFileInfo::exists(path))
        return false;
    QString entry;
    if (application.isEmpty())
        entry = desktopEntryPath(defaultApplicationForMimeType(QMimeDatabase().mimeTypeForFile(path).name()));
    else if (application.endsWith(QLatin1String(".desktop")))
        entry = desktopEntryPath(application);
    QStringList command;
    if (!entry.isEmpty()) {
        command = desktopEntryCommand(entry, {path});
    } else if (!application.isEmpty() && !application.endsWith(QLatin1String(".desktop"))) {
        // A bare name is searched for in PATH; one with a slash is taken as a path.
        const QString program = application.contains(u'/') ? application : QStandardPaths::findExecutable(application);
        if (!program.isEmpty() && QFileInfo(program).isExecutable())
            command = QStringList{program, path};
    }
    // Empty when there is no default application, the entry is not found or has no Exec, or the
    // program is missing or not executable.
    if (command.isEmpty())
        return false;
    const QString program = command.takeFirst();
    // True says that the process was started, not that it managed to open the file.
    return QProcess::startDetached(program, command);
}

void playSystemSound(const QString& name)
{
    // Looked up once per process, so a player installed later goes unnoticed until the next start.
    static const QString player = QStandardPaths::findExecutable(QStringLiteral("canberra-gtk-play"));
    if (player.isEmpty())
        return;
    // A name other than these two is passed on as the event id itself.
    const QString event = name == QLatin1String("VolumeMount") ? QStringLiteral("device-added")
                        : name == QLatin1String("EmptyTrash")  ? QStringLiteral("trash-empty")
                                                               : name;
    QProcess::startDetached(player, {QStringLiteral("-i"), event});
}

}  // namespace Workspace
