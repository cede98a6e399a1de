/*
 * Checks bytes for UTF-8, and gives a native path that fails the check a symbolic link whose own
 * path is UTF-8. addressablePath makes the links and records each in a table shared by the whole
 * process; nativePathOf and nativeBytes look paths up there, and removeStandIns empties it. One
 * lock guards the table and the folder the links lie in. The name functions use only their
 * arguments.
 */
#include "NativePaths.h"

#include "SupportFolder.h"
#include "VFWorkFolder.h"
#include "WorkFolders.h"

#include <QFile>
#include <QHash>

#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace cm::NativePaths {

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0.
int utf8SequenceAt(const QByteArray& bytes, qsizetype at)
{
    // Reading past the end gives 0, which is no continuation byte, so a sequence cut off by the
    // end of the name counts as invalid.
    const auto byte = [&](qsizetype i) { return i < bytes.size() ? quint8(bytes[i]) : quint8(0); };
    const quint8 lead = byte(at);
    if (lead < 0x80)
        return 1;
    int length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        const quint8 next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // No overlong forms, surrogates or code points beyond Unicode.
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // The bytes E0 80 AF decode to 0x2F, below the 0x800 that three bytes must reach, and are
    // refused.
    if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

struct StandIns {
    std::mutex lock;
    std::shared_ptr<VFWorkFolder> root;  // the hidden folder that holds them
    QHash<QString, QByteArray> targets;
    QHash<QByteArray, QString> byTarget;
    int next = 0;
};

StandIns& standIns()
{
    static StandIns s;
    return s;
}

}  // namespace

bool isUtf8(const QByteArray& bytes)
{
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = utf8SequenceAt(bytes, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

QString displayName(const QByteArray& nativeName)
{
    QString shown;
    for (qsizetype i = 0; i < nativeName.size();) {
        const int length = utf8SequenceAt(nativeName, i);
        if (length == 0) {
            // Latin-1 values equal their code points: the byte E9 becomes U+00E9.
            shown.append(QChar(char16_t(quint8(nativeName[i]))));
            ++i;
        } else {
            shown.append(QString::fromUtf8(nativeName.constData() + i, length));
            i += length;
        }
    }
    return shown;
}

QByteArray nativeNameAfter(const QByteArray& name, const QByteArray& nativeItemName)
{
    // The shown name's bytes up to its last character that stands for a
    // byte which is not UTF-8, and where that ends in the item's own name.
    QByteArray shown;
    qsizetype shownEnd = 0;
    qsizetype nativeEnd = 0;
    for (qsizetype i = 0; i < nativeItemName.size();) {
        const int length = utf8SequenceAt(nativeItemName, i);
        if (length == 0) {
            // Such a character takes two bytes when shown but one in the item's name, so the two
            // ends are kept apart. For the item name "caf", E9, ".txt", shownEnd is 5 and
            // nativeEnd 4.
            shown += QString(QChar(char16_t(quint8(nativeItemName[i])))).toUtf8();
            ++i;
            shownEnd = shown.size();
            nativeEnd = i;
        } else {
            shown += nativeItemName.mid(i, length);
            i += length;
        }
    }
    // Only the part up to the last replaced byte has to match, so a result may change what follows
    // it. With shownEnd 0 the item's name is all UTF-8 and there is nothing to restore.
    if (shownEnd == 0 || !name.startsWith(shown.left(shownEnd)))
        return name;
    return nativeItemName.left(nativeEnd) + name.mid(shownEnd);
}

QString addressablePath(const QByteArray& native)
{
    if (isUtf8(native))
        return QString::fromUtf8(native);
    // A relative target would be resolved from the link's own folder, not from the caller's.
    if (!native.startsWith('/'))
        return {};
    StandIns& s = standIns();
    std::lock_guard lock(s.lock);
    if (const auto found = s.byTarget.constFind(native); found != s.byTarget.constEnd())
        return *found;
    // The folder is made at the first need. After a failure root stays empty, so the next call
    // tries again.
    if (!s.root) {
        SupportFolder::prepare();
        s.root = WorkFolders::make(QFile::encodeName(SupportFolder::temporaryRoot()));
        if (!s.root)
            return {};
    }
    // A folder per stand-in: two items may show under one name. Each is
    // recorded as it is made, so that only they go with the folder.
    const QByteArray folder = QByteArray::number(s.next++);
    const QString shown = displayName(native.mid(native.lastIndexOf('/') + 1));
    const QByteArray link = folder + '/' + shown.toUtf8();
    // Each step needs the one before it. A failure leaves both tables untouched, and as the number
    // is already used up, a later try gets a fresh folder.
    if (::mkdirat(s.root->folder(), folder.constData(), 0700) != 0 || !s.root->adopt(folder.toStdString())
        || ::symlinkat(native.constData(), s.root->folder(), link.constData()) != 0 || !s.root->adopt(link.toStdString()))
        return {};
    const QString path = QString::fromUtf8(WorkFolders::nativePath(*s.root) + '/' + link);
    s.targets.insert(path, native);
    s.byTarget.insert(native, path);
    return path;
}

std::optional<QByteArray> nativePathOf(const QString& path)
{
    StandIns& s = standIns();
    std::lock_guard lock(s.lock);
    const auto found = s.targets.constFind(path);
    if (found == s.targets.constEnd())
        return std::nullopt;
    return *found;
}

QByteArray nativeBytes(const QString& path)
{
    return nativePathOf(path).value_or(QFile::encodeName(path));
}

void removeStandIns()
{
    StandIns& s = standIns();
    std::lock_guard lock(s.lock);
    // The tables go with the links, or addressablePath would hand out paths that no longer exist.
    // The counter runs on.
    if (s.root)
        s.root->takeBack();
    s.root.reset();
    s.targets.clear();
    s.byTarget.clear();
}

}  // namespace cm::NativePaths
