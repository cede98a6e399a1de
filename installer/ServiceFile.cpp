/*
 * Turns the service file of a bundle into the one for an installed copy, and reads back which
 * program such a file starts. Both directions split the file at newlines and pass each line
 * through execValue and then firstWord, so they agree on what an Exec line is and where its
 * program ends. The rewriting direction also tests the program with staysInside before it is
 * joined to the copy's path and quoted. No state is kept between calls.
 */
#include "ServiceFile.h"

#include <QList>

#include <cctype>

namespace {

// "Exec = a b" gives "a b". A longer key such as "ExecStart=x" gives nothing, because "Start=x"
// does not begin with '='. An empty value looks the same as a missing line to the callers.
QByteArray execValue(const QByteArray& line)
{
    const QByteArray trimmed = line.trimmed();
    if (!trimmed.startsWith("Exec"))
        return {};
    const QByteArray rest = trimmed.mid(4).trimmed();
    return rest.startsWith('=') ? rest.mid(1).trimmed() : QByteArray();
}

// The first word of an Exec value as the bus daemon reads it: single quotes
// take everything literally, double quotes and backslashes escape.
QByteArray firstWord(const QByteArray& value, qsizetype* end)
{
    QByteArray word;
    qsizetype at = 0;
    for (; at < value.size(); ++at) {
        const char c = value.at(at);
        if (c == ' ' || c == '\t')
            break;
        if (c == '\'') {
            while (++at < value.size() && value.at(at) != '\'')
                word += value.at(at);
        } else if (c == '"') {
            while (++at < value.size() && value.at(at) != '"') {
                if (value.at(at) == '\\' && at + 1 < value.size())
                    ++at;
                word += value.at(at);
            }
        } else if (c == '\\' && at + 1 < value.size()) {
            word += value.at(++at);
        } else {
            word += c;
        }
    }
    // For `'a b'c -x` the word is "a bc" and `end` is 6, the blank before the arguments.
    if (end)
        *end = at;
    return word;
}

// Compares whole names between slashes: "bin/..data" passes, "bin/../x" does not.
bool staysInside(const QByteArray& relative)
{
    if (relative.isEmpty() || relative.startsWith('/'))
        return false;
    for (const QByteArray& part : relative.split('/'))
        if (part == "..")
            return false;
    return true;
}

}  // namespace

namespace ServiceFile {

QByteArray quotedForExec(const QByteArray& path)
{
    bool plain = !path.isEmpty();
    for (const char c : path)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || QByteArray("/._+-@%=:,").contains(c)))
            plain = false;
    if (plain)
        return path;
    // A single quote cannot stand inside single quotes, so each one closes the quotes, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'. firstWord undoes this.
    QByteArray quoted = "'";
    for (const char c : path)
        quoted += c == '\'' ? QByteArray("'\\''") : QByteArray(1, c);
    return quoted + "'";
}

std::optional<QByteArray> forInstalledCopy(const QByteArray& bundleFile, const QString& copyPath, QString* error)
{
    QList<QByteArray> lines = bundleFile.split('\n');
    bool found = false;
    for (QByteArray& line : lines) {
        const QByteArray value = execValue(line);
        if (value.isEmpty())
            continue;
        qsizetype end = 0;
        const QByteArray program = firstWord(value, &end);
        if (!staysInside(program)) {
            if (error)
                *error = QStringLiteral("the service file's Exec is not a program inside the bundle");
            return std::nullopt;
        }
        // Only the program changes; value.mid(end) keeps the arguments with the blank before them.
        // With the copy at "/opt/a b", "Exec=bin/x -q" becomes "Exec='/opt/a b/bin/x' -q".
        line = "Exec=" + quotedForExec(copyPath.toLocal8Bit() + '/' + program) + value.mid(end);
        found = true;
    }
    if (!found) {
        if (error)
            *error = QStringLiteral("the service file has no Exec line");
        return std::nullopt;
    }
    return lines.join('\n');
}

QString execProgram(const QByteArray& serviceFile)
{
    for (const QByteArray& line : serviceFile.split('\n')) {
        const QByteArray value = execValue(line);
        if (!value.isEmpty())
            return QString::fromLocal8Bit(firstWord(value, nullptr));
    }
    return {};
}

}  // namespace ServiceFile
