#pragma once
// User defaults of one preference domain, kept in an INI file that other
// processes (the file-manager plug-in) read and write too.
//
// Three layers answer a read: values set in this process and not yet written,
// the file, and the registered defaults. Registered defaults live in memory
// only and are never written. Writes reach the file on synchronize(); a file
// that cannot be read is never replaced, so values we could not see survive.
// All members may be called from any thread.

#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

class UserDefaults {
public:
    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The domain "com.vantor.Halcyon" under $XDG_CONFIG_HOME/Halcyon.
    static UserDefaults& standardUserDefaults();
    // Forgets the standard instance (after writing it), so the next call
    // opens the file again; tests use it after moving XDG_CONFIG_HOME.
    static void resetStandardUserDefaults();
    static QString defaultFilePath();

    QString filePath() const { return m_filePath; }

    void registerDefaults(const QVariantMap& defaults);
    QVariantMap registeredDefaults() const;

    // The stored value, else the registered one, else an invalid QVariant.
    QVariant objectForKey(const QString& key) const;
    // True when the file or this process holds a value (registered ones don't count).
    bool hasStoredValue(const QString& key) const;
    // Whether the stored value reads as a boolean, or as an int.
    bool hasStoredBool(const QString& key) const;
    bool hasStoredInteger(const QString& key) const;

    // Typed readers: a stored value that does not convert cleanly reads as the
    // registered default, and without one as zero, false or empty.
    bool boolForKey(const QString& key) const;
    int integerForKey(const QString& key) const;
    quint64 unsignedLongLongForKey(const QString& key) const;
    float floatForKey(const QString& key) const;
    QString stringForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;
    QStringList stringArrayForKey(const QString& key) const;
    QList<QByteArray> dataArrayForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;
    QDateTime dateForKey(const QString& key) const;

    void setObject(const QVariant& value, const QString& key);
    void setBool(bool value, const QString& key) { setObject(value, key); }
    void setInteger(int value, const QString& key) { setObject(value, key); }
    void removeObjectForKey(const QString& key);

    // Writes this process's changes and reads what others wrote. False when
    // the file cannot be read (changes then stay in memory) or written.
    bool synchronize();

    // Set when the file held lines that could not be parsed; a copy of it was
    // kept beside it as "<file>.corrupt" before it was first rewritten.
    bool hadFormatError() const;

private:
    template <typename T>
    T typedValue(const QString& key, std::optional<T> (*convert)(const QVariant&), T fallback) const;
    QVariant storedValueLocked(const QString& key) const;
    bool fileIsUnreadable() const;
    void keepCorruptCopyLocked();
    // Whether the file, as last read, holds this value (or, for an invalid
    // one, no value) for the key.
    bool fileHoldsLocked(const QString& key, const QVariant& value) const;

    const QString m_filePath;
    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
    // Key -> value not yet written; an invalid QVariant means "removed".
    QMap<QString, QVariant> m_pending;
    bool m_formatError = false;
    bool m_corruptCopyKept = false;
};
