/*
 * Holds the default answers of the document interface and the helpers for passwords and numbered
 * names. By default the reports do nothing, and the preferences are the application's. For names
 * there are two ways: one looks for a path that is free at the moment, the other moves a file and
 * lets a failed rename push it on to the next number, with errno carrying the reason between the
 * steps.
 */
#include "HCModelDocument.h"

#include "HCEntryRecord.h"
#include "HCModelPreferences.h"
#include "SupportFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

HCModelDocument::~HCModelDocument() = default;

HCModelPreferences* HCModelDocument::preferences() const
{
    return HCModelPreferences::application();
}

void HCModelDocument::updateStatusInfoWithModel(QObject*) {}
void HCModelDocument::updateProgressInfoWithModel(HCDiskModel*) {}
void HCModelDocument::showFileIOError(const QString&) {}
void HCModelDocument::showProcessWarningPanel(const QString&) {}
void HCModelDocument::showPasswordWindowWithInfo(const QString&, bool) {}

QString HCModelDocument::scratchFolder() const
{
    return SupportFolder::temporaryFolder(scratchFolderName());
}

QByteArray HCPasswordData(const QString& password)
{
    // The mark records the byte order, which the decoder reads back and leaves out of the text.
    QStringEncoder encoder(QStringConverter::Utf16, QStringConverter::Flag::WriteBom);
    return encoder.encode(password);
}

QString HCPasswordFromData(const QByteArray& data)
{
    QStringDecoder decoder(QStringConverter::Utf16);
    return decoder.decode(data);
}

QString HCNumberedName(const QString& name, int counter)
{
    const QString extension = HCPathExtension(name);
    if (extension.isEmpty())
        return name + u' ' + QString::number(counter);
    return name.left(name.size() - extension.size() - 1) + u' ' + QString::number(counter) + u'.' + extension;
}

namespace {
bool existsOnDisk(const QByteArray& path)
{
    // lstat does not follow links, so a dangling link still counts as a taken name.
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// Never replaces: an item that appeared meanwhile is kept.
bool renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL comes from a file system without support for the flag, ENOSYS from a kernel without
    // the call; just these two lead to the plain rename below.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (existsOnDisk(to)) {
        // Set by hand so that the caller sees a taken name and tries the next number.
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

// Bounds both searches; the last number tried is 99999.
constexpr int kMaxCounter = 100000;
}  // namespace

QString HCFreeNumberedPath(const QString& path)
{
    if (!existsOnDisk(QFile::encodeName(path)))
        return path;
    const QFileInfo info(path);
    const QString folder = info.path();
    for (int counter = 2; counter < kMaxCounter; ++counter) {
        const QString candidate = folder + u'/' + HCNumberedName(info.fileName(), counter);
        if (!existsOnDisk(QFile::encodeName(candidate)))
            return candidate;
    }
    return {};
}

QString HCMoveToFreeNumberedName(const QString& from, const QString& folder, const QString& name)
{
    const QByteArray source = QFile::encodeName(from);
    for (int counter = 1; counter < kMaxCounter; ++counter) {
        // Counter 1 stands for the name unchanged, so the first numbered one is "name 2".
        const QString target = folder + u'/' + (counter == 1 ? name : HCNumberedName(name, counter));
        if (renameNoReplace(source, QFile::encodeName(target)))
            return target;
        // Another number helps only against a taken name. Other errors, such as a target on a
        // different file system, end the search at once.
        if (errno != EEXIST && errno != ENOTEMPTY)
            return {};
    }
    errno = EEXIST;
    return {};
}
