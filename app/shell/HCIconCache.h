#pragma once
// The cache of icons by entry kind: in memory for this run, and on disk in
// two files that later runs reuse. "IconsData" holds records end to end
// (the kind's key and a PNG per size); "IconsList" is the index: the icon
// theme's name and, per key, the record's offset and length. Keys are
// kinds, optionally followed by "Locked" for the lock-badged icon.
//
// Whatever is read from disk is checked before it is trusted: the index and
// every range against the data file's size and a cap, every record's key
// against the index's. What fails is made anew. Main thread only; knows
// nothing of windows, so the plug-in's cache can be the same class.

#include <QFile>
#include <QHash>
#include <QIcon>
#include <QString>

#include <functional>
#include <optional>

class HCIconCache {
public:
    struct Range {
        quint32 offset = 0;
        quint32 length = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };
    // Makes the icon of a kind without "Locked", and the lock-badged one.
    using Maker = std::function<QIcon(const QString& kind)>;
    using Badger = std::function<QIcon(const QIcon& icon)>;

    static constexpr quint32 kMaxIndexBytes = 4 * 1024 * 1024;
    static constexpr quint32 kMaxRecordBytes = 4 * 1024 * 1024;
    static constexpr int kMaxIconSide = 256;

    // The two files go in `folder`; an empty folder keeps the cache in memory.
    explicit HCIconCache(const QString& folder, const QString& dataName = QStringLiteral("IconsData"),
                         const QString& listName = QStringLiteral("IconsList"));
    ~HCIconCache();
    HCIconCache(const HCIconCache&) = delete;
    HCIconCache& operator=(const HCIconCache&) = delete;

    void setMaker(Maker maker) { m_maker = std::move(maker); }
    void setBadger(Badger badger) { m_badger = std::move(badger); }

    // Opens the data file and reads the index. A missing, unreadable or
    // damaged index, or one written under another theme, starts the cache
    // afresh with the folder icons.
    void load(const QString& themeName);

    // The same icon object comes back for the same kind.
    QIcon iconForType(const QString& key);
    QIcon imageWithLockForType(const QString& kind);
    void storeIcon(const QIcon& icon, const QString& key);

    // Remakes every icon of the index into an emptied data file and writes
    // the index at once.
    void refresh();
    // Writes the index when it changed; true when it is on disk as in memory.
    bool writeIndexIfChanged();

    bool iconsChanged() const { return m_changed; }
    QString themeName() const { return m_theme; }
    QStringList keys() const { return m_index.keys(); }
    std::optional<Range> rangeForKey(const QString& key) const;
    QString dataPath() const { return m_dataPath; }
    QString listPath() const { return m_listPath; }

    // The kind without a trailing "Locked".
    static QString unlockedKind(const QString& key);
    static bool isLockedKey(const QString& key);

private:
    void rebuild();
    bool readIndex();
    std::optional<QIcon> readRecord(const QString& key, const Range& range);
    QIcon makePair(const QString& key);
    QIcon makeIcon(const QString& key);
    bool openData();

    QString m_dataPath;
    QString m_listPath;
    QString m_theme;
    QFile m_data;
    QHash<QString, QIcon> m_sessionIcons;
    QHash<QString, Range> m_index;
    bool m_changed = false;
    Maker m_maker;
    Badger m_badger;
};
