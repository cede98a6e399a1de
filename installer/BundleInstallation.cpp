/*
 * Installs a plug-in bundle, with its adapter links and service files, or takes it away. prepare()
 * copies and checks the bundle under a hidden name beside the final one and puts hidden entries
 * into the side folders. commit() then swaps the copy into place, renames those entries and
 * removes entries that no longer belong; discard(), which the destructor and the next prepare()
 * call, takes away what was not committed. remove() works on its own, finding installed entries by
 * where they point. The open folder descriptors, the hidden names and m_committed are the state
 * these steps share.
 */
#include "BundleInstallation.h"

#include "PluginManifest.h"
#include "ServiceFile.h"

#include <QDir>
#include <QtGlobal>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Lists a duplicate, as closedir would close folderFd itself. The duplicate shares folderFd's read
// position, so a second listing starts where the first ended. A folder that cannot be listed gives
// no names.
std::vector<std::string> entryNames(int folderFd)
{
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0))) {
        while (dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// An empty result stands for an empty file as well as for one that is missing, a link, not a
// regular file or over 65536 bytes.
QByteArray readSmallFile(int folderFd, const std::string& name)
{
    UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536)
        return {};
    QByteArray data(st.st_size, '\0');
    const ssize_t got = ::read(fd.get(), data.data(), size_t(data.size()));
    return got < 0 ? QByteArray() : data.left(got);
}

// Whether the copy holds a regular file at the relative path (its links are
// followed: they all stay inside the copy), with an execute bit when asked.
bool holdsFile(int copyFd, const QByteArray& relative, bool executable)
{
    // fstatat ignores copyFd for an absolute path, and a ".." could leave the copy. Whole parts
    // are compared, so a name such as a..b passes.
    if (relative.isEmpty() || relative.startsWith('/') || relative.split('/').contains(".."))
        return false;
    struct stat st {};
    return ::fstatat(copyFd, relative.constData(), &st, 0) == 0 && S_ISREG(st.st_mode)
        && (!executable || (st.st_mode & 0111));
}

bool writeNewFile(int folderFd, const std::string& name, const QByteArray& data, QString* error)
{
    UniqueFd fd(::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    bool ok = fd.valid();
    for (qsizetype written = 0; ok && written < data.size();) {
        const ssize_t put = ::write(fd.get(), data.constData() + written, size_t(data.size() - written));
        if (put < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure, so the loop cannot spin without progress.
        ok = put > 0;
        written += put;
    }
    // fchmod sets 0644 whatever the umask. fsync puts the data on disk before commit() gives the
    // file its final name.
    ok = ok && ::fchmod(fd.get(), 0644) == 0 && ::fsync(fd.get()) == 0;
    if (!ok && error)
        *error = SafeFolders::errnoText(QString::fromStdString(name), errno);
    if (!ok && fd.valid())
        ::unlinkat(folderFd, name.c_str(), 0);
    return ok;
}

}  // namespace

BundleInstallation::BundleInstallation(InstallPlaces places, QString bundleFileName)
    : m_places(std::move(places))
    , m_fileName(std::move(bundleFileName))
{
}

BundleInstallation::~BundleInstallation()
{
    discard();
}

// The name must be one path component. The dot rule refuses "." and ".." too, and a null character
// would cut the C string short.
bool BundleInstallation::isValidBundleFileName(const QString& name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}

bool BundleInstallation::copyExists() const
{
    struct stat st {};
    return ::lstat(copyPath().toLocal8Bit().constData(), &st) == 0;
}

bool BundleInstallation::fail(const QString& error)
{
    m_error = error;
    return false;
}

bool BundleInstallation::openBundleFolder(bool create)
{
    // A user's base folder is made when missing; for all users it must exist already.
    if (create && !m_places.allUsers)
        QDir().mkpath(m_places.base);
    const UniqueFd base = SafeFolders::openFolder(m_places.base, &m_error);
    if (!base.valid())
        return false;
    // All users' folders are written as root: a link there could send the copy anywhere.
    m_bundleFolder = SafeFolders::openFolderBelow(base.get(), m_places.bundleFolder, create, !m_places.allUsers, &m_error,
                                                  &m_madeFolders);
    if (!m_bundleFolder.valid())
        return false;
    return true;
}

bool BundleInstallation::openSideFolders(bool create)
{
    m_sideFolders.clear();
    const UniqueFd base = SafeFolders::openFolder(m_places.base, &m_error);
    if (!base.valid())
        return false;
    QStringList relatives = adapterFolders;
    relatives << serviceFolder;
    for (const QString& relative : relatives) {
        SideFolder folder;
        folder.relative = relative;
        folder.fd = SafeFolders::openFolderBelow(base.get(), m_places.dataRelative(relative), create,
                                                 !m_places.allUsers, &m_error, &m_madeFolders);
        // Without create a missing folder keeps its place in the list with an invalid descriptor,
        // for which placedEntries() returns no entries.
        if (!folder.fd.valid() && create)
            return false;
        m_sideFolders.push_back(std::move(folder));
    }
    return true;
}

// Returns false at the first failed step with the reason in m_error, and leaves what it made to
// discard(). An earlier installed copy is not touched until commit().
bool BundleInstallation::prepare(const QString& sourceBundle, const CopyOptions& options)
{
    discard();
    // Reset after discard(), which needs the old value: with the flag cleared, discard() would try
    // to remove folders made for a copy that was committed.
    m_committed = false;
    if (!isValidBundleFileName(m_fileName))
        return fail(m_fileName + QStringLiteral(": not a bundle name"));
    if (!openBundleFolder(true))
        return false;
    const UniqueFd source(BundleCopier::openSource(sourceBundle, options));
    if (!source.valid())
        return fail(SafeFolders::errnoText(sourceBundle, errno));
    // Made in the same folder as the final name, because a rename or exchange works within one
    // file system.
    m_hiddenCopy = SafeFolders::makeHiddenFolder(m_bundleFolder.get(), m_fileName.toStdString(), &m_error);
    if (m_hiddenCopy.empty())
        return false;
    const UniqueFd copy(::openat(m_bundleFolder.get(), m_hiddenCopy.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy.valid())
        return fail(SafeFolders::errnoText(QString::fromStdString(m_hiddenCopy), errno));
    const CopyResult copied = BundleCopier::copy(source.get(), copy.get(), options);
    m_leftOut = copied.leftOut;
    if (!copied.ok)
        return fail(copied.error);
    // BundleCopier sets owner and mode of the entries inside, not of the top folder, so that is
    // done here.
    if ((options.rootOwned && ::fchown(copy.get(), 0, 0) != 0) || ::fchmod(copy.get(), 0755) != 0)
        return fail(SafeFolders::errnoText(copyPath(), errno));
    // The copy is checked, not the source, which may change after it was read.
    const QString hiddenPath = m_places.bundleFolderPath() + QLatin1Char('/') + QString::fromStdString(m_hiddenCopy);
    if (PluginManifest::identifier(hiddenPath) != HalcyonCMIdentifier)
        return fail(sourceBundle + QStringLiteral(": not a bundle of the plug-in ") + HalcyonCMIdentifier);
    // A bundle that lost its library would replace a working copy with one
    // whose host cannot load the plug-in.
    const QString library = PluginManifest::library(hiddenPath);
    if (!holdsFile(copy.get(), library.toLocal8Bit(), false))
        return fail(sourceBundle + QStringLiteral(": the bundle is incomplete: its library ") + library + QStringLiteral(" is missing"));
    if (!openSideFolders(true))
        return false;
    for (SideFolder& folder : m_sideFolders) {
        const bool prepared = folder.relative == serviceFolder ? prepareServices(folder, copy.get())
                                                               : prepareAdapters(folder, copy.get());
        if (!prepared)
            return false;
    }
    return true;
}

// Places links under hidden names, pointing to where the bundle will be after commit(), not to the
// hidden copy. A bundle without this share folder has nothing to place and still succeeds.
bool BundleInstallation::prepareAdapters(SideFolder& folder, int copyFd)
{
    const UniqueFd adapters = SafeFolders::openFolderBelow(copyFd, QStringLiteral("share/") + folder.relative, false, false, nullptr);
    if (!adapters.valid())
        return true;
    for (const std::string& name : entryNames(adapters.get())) {
        struct stat st {};
        if (name.front() == '.' || ::fstatat(adapters.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
            || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            continue;
        const std::string hidden = SafeFolders::freeHiddenName(folder.fd.get(), name);
        const QByteArray target = (copyPath() + QStringLiteral("/share/") + folder.relative + QLatin1Char('/')).toLocal8Bit() + name.c_str();
        if (::symlinkat(target.constData(), folder.fd.get(), hidden.c_str()) != 0)
            return fail(SafeFolders::errnoText(m_places.dataPath(folder.relative), errno));
        // Recorded once the link exists, as hidden name then final name; commit() renames and
        // discard() unlinks by this list.
        folder.prepared.emplace_back(hidden, name);
    }
    return true;
}

// Writes service files anew rather than linking them, because their text is adapted to the path of
// the installed copy. One unusable file or missing host fails the whole preparation.
bool BundleInstallation::prepareServices(SideFolder& folder, int copyFd)
{
    const UniqueFd services = SafeFolders::openFolderBelow(copyFd, QStringLiteral("share/") + folder.relative, false, false, nullptr);
    if (!services.valid())
        return true;
    for (const std::string& name : entryNames(services.get())) {
        if (name.front() == '.' || !QString::fromStdString(name).endsWith(QLatin1String(".service")))
            continue;
        const QByteArray bundled = readSmallFile(services.get(), name);
        const std::optional<QByteArray> installed = ServiceFile::forInstalledCopy(bundled, copyPath(), &m_error);
        if (!installed)
            return false;
        // The bus would start nothing: the host is not in the copy.
        const QString host = ServiceFile::execProgram(bundled);
        // holdsFile refuses an absolute path, so the bundled file must name its program relative
        // to the bundle, and that program needs an execute bit.
        if (!holdsFile(copyFd, host.toLocal8Bit(), true))
            return fail(QStringLiteral("the bundle is incomplete: its host ") + host + QStringLiteral(" is missing"));
        const std::string hidden = SafeFolders::freeHiddenName(folder.fd.get(), name);
        if (!writeNewFile(folder.fd.get(), hidden, *installed, &m_error))
            return false;
        folder.prepared.emplace_back(hidden, name);
    }
    return true;
}

// Finds entries of an installed copy by content: links whose target, or service files whose
// program, lies below copyPath(). Entries that lead elsewhere are passed over.
std::vector<std::string> BundleInstallation::placedEntries(const SideFolder& folder) const
{
    std::vector<std::string> placed;
    if (!folder.fd.valid())
        return placed;
    // The closing slash keeps a copy named Foo from claiming entries of Foo2.
    const QString inside = copyPath() + QLatin1Char('/');
    for (const std::string& name : entryNames(folder.fd.get())) {
        struct stat st {};
        if (::fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // This run's hidden entries point to the same path and must not count as placed.
        if (std::any_of(folder.prepared.begin(), folder.prepared.end(), [&](const auto& p) { return p.first == name; }))
            continue;
        if (S_ISLNK(st.st_mode) && folder.relative != serviceFolder) {
            QByteArray target(4096, '\0');
            const ssize_t length = ::readlinkat(folder.fd.get(), name.c_str(), target.data(), size_t(target.size()));
            if (length > 0 && QString::fromLocal8Bit(target.left(length)).startsWith(inside))
                placed.push_back(name);
        } else if (S_ISREG(st.st_mode) && folder.relative == serviceFolder) {
            if (ServiceFile::execProgram(readSmallFile(folder.fd.get(), name)).startsWith(inside))
                placed.push_back(name);
        }
    }
    return placed;
}

bool BundleInstallation::commit()
{
    if (m_hiddenCopy.empty() || m_committed)
        return fail(QStringLiteral("nothing prepared"));
    const std::string name = m_fileName.toStdString();
    // Collected before the renames, while prepared still holds the new names. With a and b placed
    // and a and c prepared, only b is stale; a is replaced by its rename.
    std::vector<std::vector<std::string>> stale;
    for (const SideFolder& folder : m_sideFolders) {
        std::vector<std::string> entries;
        for (const std::string& entry : placedEntries(folder))
            if (std::none_of(folder.prepared.begin(), folder.prepared.end(), [&](const auto& p) { return p.second == entry; }))
                entries.push_back(entry);
        stale.push_back(entries);
    }
    const bool replacing = SafeFolders::exists(m_bundleFolder.get(), name);
    // With a copy already installed the two names trade contents, so the hidden name then holds
    // the old copy, which is deleted further down.
    if (replacing ? !SafeFolders::exchange(m_bundleFolder.get(), m_hiddenCopy, name, &m_error)
                  : !SafeFolders::renameNoReplace(m_bundleFolder.get(), m_hiddenCopy, name, &m_error))
        return false;
    for (SideFolder& folder : m_sideFolders) {
        for (const auto& [hidden, final] : folder.prepared) {
            if (::renameat(folder.fd.get(), hidden.c_str(), folder.fd.get(), final.c_str()) == 0)
                continue;
            // The reason is stored first, as the calls that put things back may change errno.
            fail(SafeFolders::errnoText(m_places.dataPath(folder.relative) + QLatin1Char('/') + QString::fromStdString(final), errno));
            // Put the old copy back; the files already placed point to either copy.
            QString ignored;
            if (replacing)
                SafeFolders::exchange(m_bundleFolder.get(), m_hiddenCopy, name, &ignored);
            else
                ::renameat(m_bundleFolder.get(), name.c_str(), m_bundleFolder.get(), m_hiddenCopy.c_str());
            return false;
        }
        folder.prepared.clear();
    }
    // From here the new copy is in use, so trouble with leftovers no longer makes commit() fail.
    m_committed = true;
    for (size_t i = 0; i < m_sideFolders.size(); ++i)
        for (const std::string& entry : stale[i])
            ::unlinkat(m_sideFolders[i].fd.get(), entry.c_str(), 0);
    QString error;
    if (replacing && !SafeFolders::removeTree(m_bundleFolder.get(), m_hiddenCopy, &error))
        qWarning("The old copy of the plug-in is left at %s: %s", qPrintable(QString::fromStdString(m_hiddenCopy)), qPrintable(error));
    m_hiddenCopy.clear();
    return true;
}

// Can run again without effect, as it empties the lists and names it works from. After a
// successful commit() it removes nothing, since the prepared lists are empty and m_committed is
// set.
void BundleInstallation::discard()
{
    for (SideFolder& folder : m_sideFolders) {
        for (const auto& prepared : folder.prepared)
            ::unlinkat(folder.fd.get(), prepared.first.c_str(), 0);
        folder.prepared.clear();
    }
    if (!m_committed && !m_hiddenCopy.empty() && m_bundleFolder.valid()) {
        QString error;
        SafeFolders::removeTree(m_bundleFolder.get(), m_hiddenCopy, &error);
    }
    m_hiddenCopy.clear();
    // Folders made for a copy that never came are taken away again, deepest first.
    if (!m_committed) {
        const UniqueFd base = SafeFolders::openFolder(m_places.base, nullptr);
        // AT_REMOVEDIR takes away empty folders only, so one that has gained other contents stays.
        for (qsizetype i = m_madeFolders.size() - 1; base.valid() && i >= 0; --i)
            ::unlinkat(base.get(), m_madeFolders.at(i).toLocal8Bit().constData(), AT_REMOVEDIR);
    }
    m_madeFolders.clear();
}

// NothingInstalled means that neither the copy nor an entry pointing into it was found; entries
// left behind without their copy are still removed.
BundleInstallation::Removal BundleInstallation::remove()
{
    if (!isValidBundleFileName(m_fileName)) {
        fail(m_fileName + QStringLiteral(": not a bundle name"));
        return Removal::Failed;
    }
    const bool haveFolder = openBundleFolder(false);
    const std::string name = m_fileName.toStdString();
    const bool haveCopy = haveFolder && SafeFolders::exists(m_bundleFolder.get(), name);
    openSideFolders(false);
    std::vector<std::vector<std::string>> placed;
    bool havePlaced = false;
    for (const SideFolder& folder : m_sideFolders) {
        placed.push_back(placedEntries(folder));
        havePlaced = havePlaced || !placed.back().empty();
    }
    m_error.clear();
    if (!haveCopy && !havePlaced)
        return Removal::NothingInstalled;
    // Moved aside first, so no half-removed copy ever sits under the real name.
    std::string aside;
    if (haveCopy) {
        aside = SafeFolders::freeHiddenName(m_bundleFolder.get(), name);
        if (::renameat(m_bundleFolder.get(), name.c_str(), m_bundleFolder.get(), aside.c_str()) != 0) {
            fail(SafeFolders::errnoText(copyPath(), errno));
            return Removal::Failed;
        }
    }
    for (size_t i = 0; i < m_sideFolders.size(); ++i) {
        for (const std::string& entry : placed[i]) {
            if (::unlinkat(m_sideFolders[i].fd.get(), entry.c_str(), 0) == 0)
                continue;
            fail(SafeFolders::errnoText(m_places.dataPath(m_sideFolders[i].relative) + QLatin1Char('/') + QString::fromStdString(entry), errno));
            if (haveCopy)
                ::renameat(m_bundleFolder.get(), aside.c_str(), m_bundleFolder.get(), name.c_str());
            return Removal::Failed;
        }
    }
    QString error;
    // The final name is already free, so a failed clean-up gives a warning and still counts as
    // removed.
    if (haveCopy && !SafeFolders::removeTree(m_bundleFolder.get(), aside, &error))
        qWarning("The removed copy of the plug-in is left at %s: %s", qPrintable(QString::fromStdString(aside)), qPrintable(error));
    return Removal::Removed;
}
