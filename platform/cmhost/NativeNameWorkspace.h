#pragma once
// Where a job writes when an item it works on has a name that is not UTF-8
// (see NativePaths.h): a work folder in the folder the results belong in,
// holding a second name (a hard link, or for a folder a symbolic link) for
// each such item, named as the item shows. The job works there as if in the folder itself; finish() then
// moves what the job made into the folder, giving every name that was made
// from an item's shown name ("NAME.gz", "NAME 2.zip", the folder "NAME")
// that item's bytes back, and replaces nothing: a name that is taken gets a
// number. Only the second names and the folder itself are removed: what
// cannot be moved into place comes out beside it under a free name. A host
// killed meanwhile leaves the work folder to the next start (WorkFolders.h);
// the items themselves are never moved.

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class VFWorkFolder;

namespace cm {

class NativeNameWorkspace {
public:
    // A workspace in the native folder; nullptr when none can be made.
    static std::shared_ptr<NativeNameWorkspace> make(const QByteArray& folder);
    ~NativeNameWorkspace();
    NativeNameWorkspace(const NativeNameWorkspace&) = delete;
    NativeNameWorkspace& operator=(const NativeNameWorkspace&) = delete;

    // The work folder as the job sees it.
    QString path() const { return m_path; }
    // A second name in the work folder for an item (a native path): for a
    // file a hard link, or, with `symbolicWillDo` and where the file system
    // has no hard links, a symbolic link; for a folder a symbolic link,
    // which the jobs' walk follows where it starts. Its path; empty when
    // there is none.
    QString link(const QByteArray& nativeItem, bool symbolicWillDo);
    // Results named after this item get its bytes back.
    void mapNamesOf(const QByteArray& nativeItem);

    // Moves the results into the folder and removes the work folder; later
    // calls do nothing. Returns the native paths of the results in place.
    QList<QByteArray> finish();

private:
    NativeNameWorkspace() = default;
    QByteArray nativeNameFor(const QByteArray& name) const;

    QByteArray m_folder;  // native
    QByteArray m_work;    // native
    std::shared_ptr<VFWorkFolder> m_workFolder;
    QString m_path;
    QList<QByteArray> m_items;   // native names whose shown names map back
    QList<QByteArray> m_links;   // names of the second names in the work folder
    bool m_finished = false;
};

}  // namespace cm
