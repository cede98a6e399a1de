#pragma once
// One audience's copy of a plug-in bundle and the files placed with it: the
// file-manager adapters (symbolic links into the copy, so they always match
// it) and the D-Bus service file (rewritten so its Exec names the host
// inside the copy).
//
// Installing never leaves a half-written copy under the real name: the new
// copy is made under a hidden name beside it, checked, and swapped in by
// rename; the old copy is removed last. Until commit() nothing that works
// has changed, and a prepared copy that is never committed is discarded.

#include "BundleCopier.h"
#include "InstallPlaces.h"
#include "SafeFolders.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class BundleInstallation {
public:
    BundleInstallation(InstallPlaces places, QString bundleFileName);
    ~BundleInstallation();
    BundleInstallation(const BundleInstallation&) = delete;
    BundleInstallation& operator=(const BundleInstallation&) = delete;

    // A bundle file name that may be installed: one ordinary path component.
    static bool isValidBundleFileName(const QString& name);

    QString copyPath() const { return m_places.copyPath(m_fileName); }
    bool copyExists() const;

    // Copies the bundle under a hidden name and prepares the files that go
    // with it. Fails when the copy is not a bundle of the plug-in.
    bool prepare(const QString& sourceBundle, const CopyOptions& options);
    // Puts the prepared copy and its files in place and removes the old ones.
    bool commit();

    enum class Removal { Removed, NothingInstalled, Failed };
    // Removes the copy and exactly the files an installation placed for it.
    Removal remove();

    QString errorString() const { return m_error; }
    QStringList leftOut() const { return m_leftOut; }

private:
    struct SideFolder {
        QString relative;  // below the data folder
        UniqueFd fd;
        std::vector<std::pair<std::string, std::string>> prepared;  // hidden name, final name
    };

    bool fail(const QString& error);
    bool openBundleFolder(bool create);
    bool openSideFolders(bool create);
    bool prepareAdapters(SideFolder& folder, int copyFd);
    bool prepareServices(SideFolder& folder, int copyFd);
    // Entries of the folder that an installation of this copy placed.
    std::vector<std::string> placedEntries(const SideFolder& folder) const;
    void discard();

    InstallPlaces m_places;
    QString m_fileName;
    QString m_error;
    QStringList m_leftOut;
    UniqueFd m_bundleFolder;
    std::vector<SideFolder> m_sideFolders;
    std::string m_hiddenCopy;
    QStringList m_madeFolders;  // below base, made by prepare()
    bool m_committed = false;
};
