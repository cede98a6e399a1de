#pragma once
// The folder an extraction writes into, and nothing outside it. Paths are
// taken apart below the folder; ".." never climbs out; a name holding NUL is
// refused, since the system would read it only up to that byte; folders are
// entered only when they are real folders, never through a symbolic link, so
// that no entry of an archive is written through a link that an earlier entry
// made; and a link made from an archive must point inside.
//
// The walk keeps the folders it went through open: entries come folder by
// folder, so the next entry starts from the deepest folder it shares with
// the last one, and a path is never resolved again from the top. Every name
// reaches the system as one component relative to an open folder.
//
// Where the root is the user's folder itself (HCNewTopItems), every item at
// its top is made new or goes aside: folders and links are made so here, and
// a family that makes a file at the top asks topFolder() whether its name
// must be new there.

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>
#include <vector>

class HCNewTopItems;

class HCSafeDestination {
public:
    enum class Result { Done, Unsafe, Failed };
    // Where a path lies: inside the root, outside it, deeper than the
    // system can open, or named so that the system would read another name
    // (a NUL in it).
    enum class Placement { Inside, Outside, TooDeep, Forbidden };

    // Deeper paths below the root are refused: the system opens no longer
    // path, and nothing else could reach what lies there.
    static constexpr qsizetype kMaxPathBytes = 4096;
    static constexpr qsizetype kMaxLevels = 1024;

    // `topItems`, where given, outlives the destination.
    explicit HCSafeDestination(const QString& root, HCNewTopItems* topItems = nullptr);
    ~HCSafeDestination();
    HCSafeDestination(const HCSafeDestination&) = delete;
    HCSafeDestination& operator=(const HCSafeDestination&) = delete;

    bool isOpen() const { return m_root != -1; }
    const QString& root() const { return m_rootPath; }

    // Takes a path apart below the root into the names the system gets
    // ("." and empty components dropped). The root itself is Outside.
    Placement place(QStringView path, QList<QByteArray>* components) const;
    // Whether a path this long and this many levels below the root can be
    // extracted at all; callers building paths stop lengthening them beyond.
    static bool fits(qsizetype relativeLength, qsizetype levels)
    {
        return relativeLength <= kMaxPathBytes && levels <= kMaxLevels;
    }

    // The folder of the first `count` components, made where missing (mode
    // 0777 less the umask). The descriptor stays owned by the destination and
    // is valid until the next call. `made` counts the folders made. Unsafe
    // when a component is a link or not a folder; Failed with `error`
    // (errno) otherwise. With `count` 0, the folder the item of the first
    // component goes into.
    Result folder(const QList<QByteArray>& components, qsizetype count, int* fd, int* made, int* error);

    // Whether the root is the user's folder, each item at its top made new.
    bool makesNewTopItems() const { return m_topItems != nullptr; }
    // The folder an item of this name at the top goes into, and whether its
    // name must be new there: made only where nothing has it (O_EXCL), and
    // EEXIST told to takenMeanwhile(). Always the root, never new, without
    // HCNewTopItems.
    int topFolder(const QByteArray& name, bool* mustBeNew) const;
    // The item of a new name at the top was made; removedAtTop: it was
    // removed again, its entry having failed.
    void madeAtTop(const QByteArray& name);
    void removedAtTop(const QByteArray& name);
    // A new name at the top was found taken: its items go aside from now on.
    // False (errno set) where no folder aside can be made.
    bool takenMeanwhile(const QByteArray& name);
    // The path where the run placed an item of the root.
    QString placedPath(const QString& path) const;

    // What the system gives an item made in the folder of the first `count`
    // components, as the last folder() call left it: the process's own group
    // (the folder's group is it), and the permissions asked less the umask
    // (the folder has no default access list). Looked up once per folder;
    // false where unknown.
    struct MadeItems {
        bool ownGroup = false;
        bool plainModes = false;
    };
    MadeItems madeItemsIn(qsizetype count);

    // A symbolic link as the last component; a file or link of that name is
    // replaced, but for a new name at the top, which goes aside where it is
    // taken. Unsafe when the target could lead outside the root.
    Result makeLink(const QList<QByteArray>& components, const QByteArray& target, int* error);

    // The folder's permissions, set on the folder itself (never through a
    // link). Failed with `error` when it cannot be opened or changed.
    Result setFolderMode(const QList<QByteArray>& components, mode_t mode, int* error);

    // Whether a link placed `depth` folders below the root with this target
    // resolves inside the root, whatever links it meets on its way there: it
    // must be relative, and climb only at its start, no higher than the root.
    static bool linkStaysInside(qsizetype depth, const QByteArray& target);

private:
    // The folder the first component goes into, made there where it must
    // be new; -1 with `error` set where it cannot be made.
    int topParent(const QByteArray& name, int* made, int* error);
    struct Level {
        QByteArray name;
        int fd = -1;  // -1 where the level was let go; reopened from above
        signed char madeItems = -1;  // MadeItems as bits, once looked up
    };
    static signed char lookUpMadeItems(int fd);
    // Closes the levels from `size` on.
    void truncate(qsizetype size);
    // Lets go of descriptors no longer near the end, but for one in every
    // kStride levels, so that few stay open however deep the walk goes.
    void releaseFarLevels();

    static constexpr qsizetype kStride = 32;
    static constexpr qsizetype kTail = 8;

    QString m_rootPath;
    int m_root = -1;
    HCNewTopItems* m_topItems = nullptr;
    signed char m_rootMadeItems = -1;
    signed char m_asideMadeItems = -1;
    // Where the last folder() call placed the item of its first component.
    bool m_lastTopAside = false;
    std::vector<Level> m_levels;
};
