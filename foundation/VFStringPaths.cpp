/*
 * Converts between paths, file references and Pascal strings, and trims or shortens text for
 * display. No state is kept between calls; failure shows in the return value. What pascalString
 * writes, stringWithPascalString reads back.
 */
#include "VFStringPaths.h"

#include "MacRoman.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace VFString {

std::optional<QString> stringWithFSRef(const FileReference& reference)
{
    // PATH_MAX counts the closing null byte, so a path of exactly that many encoded bytes is
    // already too long.
    const auto path = reference.resolvedPath();
    if (!path || QFile::encodeName(*path).size() >= PATH_MAX)
        return std::nullopt;
    return path;
}

bool getFSRef(const QString& path, FileReference* reference)
{
    const auto made = FileReference::fromPath(path);
    if (!made)
        return false;
    // A null pointer makes the call a plain test; on failure the caller's reference is left as it
    // was.
    if (reference)
        *reference = *made;
    return true;
}

bool getFSSpec(const QString& path, FileSpecification* fileSpecification)
{
    return getFSRef(path, fileSpecification);
}

std::optional<QString> resolveAliasFile(const QString& path)
{
    const QByteArray local = QFile::encodeName(path);
    struct stat st {};
    if (path.isEmpty() || ::lstat(local.constData(), &st) != 0)
        return std::nullopt;
    // Only the last component is tested: a plain file reached through a linked folder keeps its
    // path as given.
    if (!S_ISLNK(st.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (!::realpath(local.constData(), resolved))
        return std::nullopt;
    return QFile::decodeName(resolved);
}

QString stringWithPascalString(const unsigned char* pascal, qsizetype size)
{
    if (!pascal || size < 1)
        return {};
    // A length byte of 200 in a buffer of 10 gives 9 characters, all that follows the length byte.
    const qsizetype length = std::min<qsizetype>(pascal[0], size - 1);
    return MacRoman::toUnicode(QByteArray(reinterpret_cast<const char*>(pascal + 1), length));
}

bool pascalString(const QString& text, unsigned char* buffer, qsizetype size)
{
    const auto bytes = MacRoman::fromUnicode(text);
    // One byte holds a length of 255 at most, and the length byte needs room too: 255 characters
    // take a buffer of 256.
    if (!buffer || !bytes || bytes->size() > 255 || bytes->size() + 1 > size)
        return false;
    buffer[0] = static_cast<unsigned char>(bytes->size());
    std::memcpy(buffer + 1, bytes->constData(), size_t(bytes->size()));
    return true;
}

QString trimWhitespace(const QString& text)
{
    auto isBlank = [](QChar c) {
        return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space;
    };
    qsizetype start = 0, end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

QString abbreviatingWithTildeInPath(const QString& path)
{
    const QString home = QDir::homePath();
    // The added slash keeps neighbours out: with the home /home/me, /home/me2/x stays as it is. A
    // home of "/" is left out because every absolute path lies under it.
    if (!home.isEmpty() && home != QLatin1String("/") && (path == home || path.startsWith(home + u'/')))
        return u'~' + path.mid(home.size());
    return path;
}

}  // namespace VFString
