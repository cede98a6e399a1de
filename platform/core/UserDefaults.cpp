/*
 * Keeps preferences in an INI file, with unsaved changes layered over it and registered defaults
 * beneath. A read looks in m_pending, then in m_settings, then in m_registered, and the typed
 * getters pass over a value that their reader cannot convert. Setters touch m_pending alone;
 * synchronize() rereads the file, drops the changes it already holds and writes the rest. An
 * invalid QVariant in m_pending stands for a removal. m_mutex guards these layers, and methods
 * ending in Locked expect the caller to hold it.
 */
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>
#include <iterator>
#include <limits>

namespace {

// INI files hand every scalar back as text, so each reader accepts its own
// type and the text form of it, and nothing else.

std::optional<bool> toBool(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return v.toLongLong() != 0;
    case QMetaType::QString: {
        const QString s = v.toString().trimmed().toLower();
        if (s == "true" || s == "yes" || s == "1")
            return true;
        if (s == "false" || s == "no" || s == "0")
            return false;
        // Other text, such as "on" or "2", is no boolean: typedValue() then goes on to the
        // registered default instead of reading it as false.
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<qint64> toWholeNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::ULongLong:
        // Refused rather than wrapped: 9223372036854775808 would turn negative as a qint64.
        if (v.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(v.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // The bound stays below 2^63 (about 9.22e18), so the cast below cannot overflow. 3.0 gives
        // 3, while 3.5, NaN and infinity are refused.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e18)
            return std::nullopt;
        return qint64(d);
    }
    case QMetaType::QString: {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<int> toInt(const QVariant& v)
{
    const auto n = toWholeNumber(v);
    // Out of range means no value, not a truncated one: 3000000000 fits a qint64 but is refused
    // here.
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*n);
}

std::optional<quint64> toUnsigned64(const QVariant& v)
{
    if (v.typeId() == QMetaType::ULongLong)
        return v.toULongLong();
    // Parsed as unsigned directly, because toWholeNumber() stops at the largest qint64 and would
    // lose the upper half of the range, such as "18446744073709551615".
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const quint64 n = v.toString().trimmed().toULongLong(&ok);
        return ok ? std::optional<quint64>(n) : std::nullopt;
    }
    const auto n = toWholeNumber(v);
    if (!n || *n < 0)
        return std::nullopt;
    return quint64(*n);
}

std::optional<float> toFloat(const QVariant& v)
{
    switch (v.typeId()) {
    // A boolean is no float here, although toWholeNumber() takes it as 0 or 1.
    case QMetaType::Bool:
        return std::nullopt;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toFloat();
    case QMetaType::QString: {
        bool ok = false;
        const float f = v.toString().trimmed().toFloat(&ok);
        return ok && std::isfinite(f) ? std::optional<float>(f) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QString> toText(const QVariant& v)
{
    // Numbers are answered as their text, so an int 5 gives "5"; booleans, lists and byte arrays
    // are refused.
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return v.toString();
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> toData(const QVariant& v)
{
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return std::nullopt;
}

// A list of one element comes back from an INI file as the element itself.
std::optional<QStringList> toStringList(const QVariant& v)
{
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    if (v.typeId() == QMetaType::QString)
        return QStringList{v.toString()};
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant& item : v.toList()) {
            // One item of another type refuses the whole list, so a caller does not get a
            // shortened one. An empty list is a valid value and stays empty.
            if (item.typeId() != QMetaType::QString)
                return std::nullopt;
            out << item.toString();
        }
        return out;
    }
    return std::nullopt;
}

std::optional<QList<QByteArray>> toDataList(const QVariant& v)
{
    // A lone byte array counts as a list of one, as a lone string does in toStringList().
    if (v.typeId() == QMetaType::QByteArray)
        return QList<QByteArray>{v.toByteArray()};
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QList<QByteArray> out;
    for (const QVariant& item : v.toList()) {
        if (item.typeId() != QMetaType::QByteArray)
            return std::nullopt;
        out << item.toByteArray();
    }
    return out;
}

std::optional<QVariantMap> toMap(const QVariant& v)
{
    if (v.typeId() == QMetaType::QVariantMap)
        return v.toMap();
    return std::nullopt;
}

std::optional<QDateTime> toDate(const QVariant& v)
{
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    if (v.typeId() == QMetaType::QString) {
        // Text must be an ISO 8601 date; what does not parse is refused, not passed on as an
        // invalid QDateTime.
        const QDateTime d = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        return d.isValid() ? std::optional<QDateTime>(d) : std::nullopt;
    }
    return std::nullopt;
}

// The function-local static is made on first use. An instance still there at exit is destroyed
// then, and its destructor writes the pending changes.
std::unique_ptr<UserDefaults>& standardInstance()
{
    static std::unique_ptr<UserDefaults> instance;
    return instance;
}
// Guards making and dropping the shared instance only; the values inside it are under that
// instance's own m_mutex.
QMutex standardMutex;

}  // namespace

UserDefaults::UserDefaults(const QString& filePath)
    : m_filePath(filePath)
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    m_settings->setFallbacksEnabled(false);
    QMutexLocker lock(&m_mutex);
    // Remembered apart from QSettings' status and not cleared again: synchronize() relies on it to
    // keep a copy and to skip the comparison with the file.
    m_formatError = m_settings->status() == QSettings::FormatError;
}

UserDefaults::~UserDefaults()
{
    // The last attempt to save m_pending; what cannot be written now goes with the object.
    synchronize();
}

QString UserDefaults::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + "/Halcyon/com.vantor.Halcyon.conf";
}

UserDefaults& UserDefaults::standardUserDefaults()
{
    QMutexLocker lock(&standardMutex);
    auto& instance = standardInstance();
    if (!instance)
        instance = std::make_unique<UserDefaults>(defaultFilePath());
    return *instance;
}

void UserDefaults::resetStandardUserDefaults()
{
    QMutexLocker lock(&standardMutex);
    // Runs the destructor, which synchronizes first. References from standardUserDefaults() are
    // invalid afterwards; the next call there makes a new instance from the file.
    standardInstance().reset();
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    QMutexLocker lock(&m_mutex);
    // Merges into the earlier defaults: a key registered again takes the new value, the others
    // stay. Defaults are not written to the file.
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariantMap UserDefaults::registeredDefaults() const
{
    QMutexLocker lock(&m_mutex);
    return m_registered;
}

QVariant UserDefaults::storedValueLocked(const QString& key) const
{
    // A pending removal is found here too and answers an invalid QVariant. That hides the value
    // still in the file, so readers fall back to the registered default before anything is saved.
    const auto pending = m_pending.constFind(key);
    if (pending != m_pending.constEnd())
        return *pending;
    return m_settings->value(key);
}

QVariant UserDefaults::objectForKey(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const QVariant stored = storedValueLocked(key);
    // No conversion here: a number read back from the file arrives as text, and a stored value
    // wins even where a typed getter would pass over it.
    return stored.isValid() ? stored : m_registered.value(key);
}

bool UserDefaults::hasStoredValue(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return storedValueLocked(key).isValid();
}

bool UserDefaults::hasStoredBool(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const QVariant stored = storedValueLocked(key);
    // True means that boolForKey() answers from the stored value and not from a default.
    return stored.isValid() && toBool(stored).has_value();
}

bool UserDefaults::hasStoredInteger(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const QVariant stored = storedValueLocked(key);
    return stored.isValid() && toInt(stored).has_value();
}

template <typename T>
T UserDefaults::typedValue(const QString& key, std::optional<T> (*convert)(const QVariant&), T fallback) const
{
    // Both layers are read under one lock. With "abc" stored and 5 registered, integerForKey()
    // finds no number in the text and answers 5; with nothing registered it answers the fallback,
    // 0.
    QMutexLocker lock(&m_mutex);
    const QVariant stored = storedValueLocked(key);
    if (stored.isValid())
        if (auto value = convert(stored))
            return *value;
    const auto registered = m_registered.constFind(key);
    if (registered != m_registered.constEnd())
        if (auto value = convert(*registered))
            return *value;
    return fallback;
}

bool UserDefaults::boolForKey(const QString& key) const { return typedValue<bool>(key, toBool, false); }
int UserDefaults::integerForKey(const QString& key) const { return typedValue<int>(key, toInt, 0); }
quint64 UserDefaults::unsignedLongLongForKey(const QString& key) const { return typedValue<quint64>(key, toUnsigned64, 0); }
float UserDefaults::floatForKey(const QString& key) const { return typedValue<float>(key, toFloat, 0.0f); }
QString UserDefaults::stringForKey(const QString& key) const { return typedValue<QString>(key, toText, {}); }
QByteArray UserDefaults::dataForKey(const QString& key) const { return typedValue<QByteArray>(key, toData, {}); }
QStringList UserDefaults::stringArrayForKey(const QString& key) const { return typedValue<QStringList>(key, toStringList, {}); }
QList<QByteArray> UserDefaults::dataArrayForKey(const QString& key) const { return typedValue<QList<QByteArray>>(key, toDataList, {}); }
QVariantMap UserDefaults::dictionaryForKey(const QString& key) const { return typedValue<QVariantMap>(key, toMap, {}); }
QDateTime UserDefaults::dateForKey(const QString& key) const { return typedValue<QDateTime>(key, toDate, {}); }

void UserDefaults::setObject(const QVariant& value, const QString& key)
{
    QMutexLocker lock(&m_mutex);
    // Visible to readers at once, but on disk only after synchronize(). An invalid value acts as a
    // removal.
    m_pending.insert(key, value);
}

void UserDefaults::removeObjectForKey(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    // The key must stay in m_pending as a marker; erasing the entry would bring the file's value
    // back.
    m_pending.insert(key, QVariant());
}

bool UserDefaults::fileIsUnreadable() const
{
    const QFileInfo info(m_filePath);
    // A file that does not exist yet is no obstacle to writing. A symbolic link whose target is
    // missing also fails exists(), but goes on to the open below and counts as unreadable.
    if (!info.exists() && !info.isSymLink())
        return false;
    if (info.isDir())
        return true;
    QFile file(m_filePath);
    return !file.open(QIODevice::ReadOnly);
}

void UserDefaults::keepCorruptCopyLocked()
{
    // One copy per object. The flag is set only once a copy succeeds, so a failed one is tried
    // again at the next write.
    if (m_corruptCopyKept)
        return;
    const QString copy = m_filePath + ".corrupt";
    // QFile::copy() does not overwrite, so an earlier copy has to go first.
    QFile::remove(copy);
    if (QFile::copy(m_filePath, copy)) {
        m_corruptCopyKept = true;
        qWarning("Halcyon: the preference file %s could not be fully read; a copy was kept as %s",
                 qPrintable(m_filePath), qPrintable(copy));
    }
}

bool UserDefaults::synchronize()
{
    QMutexLocker lock(&m_mutex);
    // Whatever could not be read must not be replaced by what little we know.
    if (fileIsUnreadable())
        return false;
    m_settings->sync();  // nothing of ours is in it yet: this only reads
    if (m_settings->status() == QSettings::FormatError)
        m_formatError = true;
    // With nothing to write, a damaged file is left as it is and the answer is false.
    if (m_pending.isEmpty())
        return m_settings->status() == QSettings::NoError;
    // What the file holds already is not written again: a start that sets
    // the values it finds costs no rewrite of the file and no flush to disk.
    // A damaged file is rewritten whole all the same.
    if (!m_formatError) {
        // For example, a pending int 5 is dropped when the file holds "5", and a pending removal
        // when the key is absent. erase() answers the next entry, which keeps the loop valid.
        for (auto it = m_pending.begin(); it != m_pending.end();)
            it = fileHoldsLocked(it.key(), it.value()) ? m_pending.erase(it) : std::next(it);
    }
    // Has to come before the sync() below, which replaces the damaged content.
    if (m_formatError)
        keepCorruptCopyLocked();
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it.value().isValid())
            m_settings->setValue(it.key(), it.value());
        else
            m_settings->remove(it.key());
    }
    // Skipped when the comparison above left nothing to write.
    if (!m_pending.isEmpty())
        m_settings->sync();
    // A FormatError may remain from reading the damaged file, so only an AccessError counts as a
    // failed write. In that case m_pending is kept: readers still see the changes and the next
    // call tries again.
    const bool written = m_settings->status() != QSettings::AccessError;
    if (written) {
        m_pending.clear();
        // The domain holds passwords: only its owner may read it.
        QFile::setPermissions(m_filePath, QFile::ReadOwner | QFile::WriteOwner);
        // The folder needs the execute right as well, or its owner could not reach the file
        // inside.
        QFile::setPermissions(QFileInfo(m_filePath).absolutePath(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return written;
}

bool UserDefaults::fileHoldsLocked(const QString& key, const QVariant& value) const
{
    // An invalid value asks for removal, which is done already when the key is absent.
    if (!value.isValid())
        return !m_settings->contains(key);
    if (!m_settings->contains(key))
        return false;
    const QVariant stored = m_settings->value(key);
    // Values of one type are compared directly; the text comparison below is for types that
    // changed on their way through the file.
    if (stored.metaType() == value.metaType())
        return stored == value;
    // The file keeps plain numbers, booleans and text as text.
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        // Compares the written form, not the meaning: a pending true matches "true" but not "1",
        // although toBool() reads both alike. A mismatch only costs a rewrite.
        return stored.typeId() == QMetaType::QString && stored.toString() == value.toString();
    default:
        // Other types that come back changed count as not held and are written again, such as a
        // list of one string that is read back as plain text.
        return false;
    }
}

bool UserDefaults::hadFormatError() const
{
    QMutexLocker lock(&m_mutex);
    // Stays true after the damaged file has been rewritten, for as long as this object lives.
    return m_formatError;
}
