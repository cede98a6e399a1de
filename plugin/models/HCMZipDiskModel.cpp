/*
 * Writes a ZIP archive out of sight and shows it under its final name only when it is complete.
 * openAndPreserveArchiveWithDeletedNodes makes the work folder and opens the archive there, and
 * commitEdit closes it and calls moveVolumesIntoPlace, which looks for a free base name and moves
 * the volumes one by one. The work folder set by the first step is what the last one reads from,
 * so the order is fixed. Failures leave as CZipException.
 */
#include "HCMZipDiskModel.h"

#include "HCDocument.h"
#include "HCMDocument.h"
#include "HCZipTreeModel.h"
#include "VFWorkFolder.h"
#include "WorkFolders.h"
#include "ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <stdio.h>
#include <sys/stat.h>

namespace hcm {

namespace {
// Thrown where no errno describes the failure: the comment is refused, the work folder holds no
// volume, or every numbered name is taken.
constexpr int kOwnFailure = 200;
constexpr int kMaxCounter = 100000;

// lstat does not follow links, so a dangling symbolic link also counts as a taken name.
bool existsOnDisk(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The kernel checks and renames in one step and fails with EEXIST, so a file that appears after
// existsOnDisk looked is still not overwritten.
int renameNoReplace(const char* from, const char* to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// With the extension "zip", "photos.zip" has 10 characters and keeps 10 - 3 - 1 = 6, "photos".
QString stemOf(const QString& name)
{
    const QString extension = HCPathExtension(name);
    return extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
}
}  // namespace

HCZipDiskModel::HCZipDiskModel(HCModelDocument* document)
    : ::HCZipDiskModel(document)
{
}

HCZipDiskModel::~HCZipDiskModel() = default;

void HCZipDiskModel::openAndPreserveArchiveWithDeletedNodes(const QList<HCZipDeletedItem>&)
{
    setBytesDone(0);
    setStartBytes(0);
    setLeftoverBytes(0);
    setProgressDone(0);
    const QString target = document()->fileName();
    // Made in the target's own folder: a path too long fails, never
    // shortened into another folder.
    const QByteArray parent = QFile::encodeName(QFileInfo(target).path());
    const std::shared_ptr<VFWorkFolder> work = WorkFolders::make(parent);
    // errno may still be 0 when no folder came back; EIO then keeps the exception from reporting
    // success.
    if (!work)
        CZipException::ThrowSystem(errno ? errno : EIO, (parent + "/.Halcyon-XXXXXX").constData());
    setWorkFolder(work);
    const QByteArray folder = WorkFolders::nativePath(*work);
    const QVariantMap settings = document()->archiveParameters();
    // A missing setting converts to 0, which means one plain file instead of volumes.
    const quint64 volume = settings.value(HCVolumeSizeKey).toULongLong();
    setVolumeSize(volume);
    const QByteArray newPath = folder + '/' + QFile::encodeName(QFileInfo(target).fileName());
    if (volume != 0)
        archive()->Open(newPath.constData(), CZipArchive::zipCreateSegm, ZIP_SIZE_TYPE(volume));
    else
        archive()->Open(newPath.constData(), CZipArchive::zipCreate, 0);
    adoptWrittenVolumes();
    const QByteArray comment = settings.value(HCArchiveCommentKey).toString().toUtf8();
    if (!comment.isEmpty() && !archive()->SetGlobalComment(comment.constData()))
        CZipException::Throw(kOwnFailure);
}

void HCZipDiskModel::commitEdit()
{
    adoptWrittenVolumes();
    try {
        archive()->Close(CZipArchive::afNoException, false);
    } catch (...) {
        rebuildArchive();
        throw;
    }
    // Moving comes after Close, which finishes the archive's files, and the edit is marked
    // committed last, so a throw from either step leaves it unmarked.
    moveVolumesIntoPlace();
    setEditCommitted(true);
}

QString HCZipDiskModel::moveVolumesIntoPlace()
{
    adoptWrittenVolumes();
    const QString work = tempFolder();
    const QFileInfo target(document()->fileName());
    const QString folder = target.path();
    const QString stem = stemOf(target.fileName());
    // Only the engine's volumes ("NAME.zip", "NAME.z01" ...): anything else
    // there comes out beside the work folder when it is taken back.
    QStringList items = QDir(work).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    const QString volumeStem = QFileInfo(target.fileName()).completeBaseName() + QStringLiteral(".z");
    // For "photos.zip" the volume stem is "photos.z": "photos.z01" leaves "01", a number, and
    // stays; "photos.zip" stays by its full name; "photos.z.txt" is dropped.
    items.removeIf([&](const QString& item) {
        bool number = false;
        item.mid(volumeStem.size()).toUInt(&number);
        return item != target.fileName() && !(item.startsWith(volumeStem) && number);
    });
    if (items.isEmpty())
        CZipException::Throw(kOwnFailure);

    // A base name is free only when no volume would land on anything.
    auto nameFor = [&](const QString& base, const QString& item) {
        const QString extension = HCPathExtension(item);
        return extension.isEmpty() ? base : base + u'.' + extension;
    };
    // Counter 1 tries the plain stem and 2 gives "photos 2". All volumes must share one base, so
    // an existing "photos.z01" alone rules out "photos" for "photos.zip" too.
    for (int counter = 1; counter < kMaxCounter; ++counter) {
        const QString base = counter == 1 ? stem : stem + u' ' + QString::number(counter);
        bool free = true;
        for (const QString& item : items)
            if (existsOnDisk(folder + u'/' + nameFor(base, item))) {
                free = false;
                break;
            }
        if (!free)
            continue;
        QStringList moved;
        int failure = 0;
        // The items are sorted by name, so "photos.z01" moves before "photos.zip" and the main
        // file appears last.
        for (const QString& item : items) {
            const QByteArray from = QFile::encodeName(work + u'/' + item);
            const QByteArray to = QFile::encodeName(folder + u'/' + nameFor(base, item));
            if (moveFunction()(from.constData(), to.constData()) != 0) {
                // errno is saved at once, because the renames that undo the move can change it.
                failure = errno;
                break;
            }
            moved << item;
        }
        if (failure == 0) {
            workFolder()->takeBack();
            setWorkFolder(nullptr);
            return folder + u'/' + nameFor(base, target.fileName());
        }
        // Back into the work folder, all of it, before anything else.
        for (const QString& item : std::as_const(moved))
            ::rename(QFile::encodeName(folder + u'/' + nameFor(base, item)).constData(),
                     QFile::encodeName(work + u'/' + item).constData());
        // Something appeared under the name meanwhile: try the next one.
        if (failure != EEXIST && failure != ENOTEMPTY)
            CZipException::ThrowSystem(failure, QFile::encodeName(target.filePath()).constData());
    }
    CZipException::Throw(kOwnFailure);
    return {};
}

// Returns a reference so that the function can be replaced. A replacement must return 0 on success
// and set errno otherwise, and stays in force until it is set back.
HCZipDiskModel::MoveFunction& HCZipDiskModel::moveFunction()
{
    static MoveFunction function = &renameNoReplace;
    return function;
}

void HCZipDiskModel::registerModels()
{
    const QStringList readTypes{HCZipArchiveType, HCJavaArchiveType, HCWebApplicationArchiveType,
                                HCEnterpriseArchiveType, HCComicBookZipArchiveType};
    HCDocument::registerModels(readTypes, {HCZipArchiveType}, [](HCDocument* document, const QString&, bool) {
        HCDocument::Models models;
        models.treeModel = std::make_unique<::HCZipTreeModel>(document);
        // Inside this namespace the bare name means the class above, while the tree model is taken
        // from the global namespace.
        models.diskModel = std::make_unique<HCZipDiskModel>(document);
        return models;
    });
}

}  // namespace hcm
