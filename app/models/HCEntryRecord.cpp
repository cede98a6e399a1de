/*
 * Holds the values of one archive entry in a small record. Common values sit in plain fields, with
 * bits in m_present telling a set zero from a value not given; rare ones go to an Extras block
 * made on demand, the full name to a pooled NameBlock. Name, type, size text and tar name are
 * derived from other fields where they agree and stored where they differ. value() and setValue()
 * reach the data by key, and archiving runs through them: encode() writes the pairs of
 * archivedKeys(), and the decoder feeds them to setValue() in that order.
 */
#include "HCEntryRecord.h"

#include "HCModeString.h"
#include "VFNodeAllocator.h"

#include <QDataStream>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

// Values that few entries have: a name or kind that cannot be derived, a
// comment, the fields of single formats.
struct HCEntryRecord::Extras {
    // Null means that the name is the last part of the full name; an empty but non-null string is
    // a name of its own.
    QString name;
    QString fdType;
    QString comment;
    QString resForkName;
    QString attributes;
    QString kind;
    QByteArray fullNameInTar;
    QString sizeText;
    QString packedText;
    qint64 indexOfResFork = -1;
    quint64 resForkPacked = 0;
    quint64 holes = 0;
    // A cap on bytesToWrite(); unset means no cap, while a stored zero means that nothing is
    // written.
    std::optional<quint64> storedLimit;
    std::optional<quint64> resForkSize;
    std::optional<quint64> plainResForkSize;
    std::optional<qint64> created;
    std::optional<qint64> accessed;
    std::optional<qint64> archived;
    std::optional<quint16> finderFlags;
    std::optional<qint64> commandID;
};

// The full name's text: its length, with kWide set for UTF-16 units, then
// its units, one byte each for ASCII text.
struct HCEntryRecord::NameBlock {
    static constexpr quint32 kWide = 1u << 31;
    quint32 header;

    qsizetype length() const { return qsizetype(header & ~kWide); }
    bool wide() const { return (header & kWide) != 0; }
    // The text starts right after the four-byte header, without a terminating zero, so readers
    // must take the length along.
    char* latin1() { return reinterpret_cast<char*>(this + 1); }
    const char* latin1() const { return reinterpret_cast<const char*>(this + 1); }
    char16_t* utf16() { return reinterpret_cast<char16_t*>(this + 1); }
    const char16_t* utf16() const { return reinterpret_cast<const char16_t*>(this + 1); }
    // Must give the number that the block was allocated with, since freeName() picks the pool by
    // it: ten ASCII characters take 4 + 10 = 14 bytes, ten UTF-16 units 24.
    std::size_t bytes() const { return sizeof(NameBlock) + std::size_t(length()) * (wide() ? 2 : 1); }
    // Calls `f` with a QLatin1StringView or a QStringView of the text.
    template <typename F> decltype(auto) visit(F&& f) const
    {
        if (wide())
            return f(QStringView(utf16(), length()));
        return f(QLatin1StringView(latin1(), length()));
    }
    QAnyStringView view() const
    {
        return visit([](auto text) { return QAnyStringView(text); });
    }
};

namespace {
// Name blocks come from slabs of one size class each, in steps of 8 bytes;
// the few longer names go to the heap.
constexpr std::size_t kPooledNameBytes = 512;

// The count must be 1 to 512. The pool at index i serves blocks up to (i + 1) * 8 bytes: 14 bytes
// give (14 - 1) / 8 = 1, the 16-byte pool, and 512 give 63, the last one.
VFNodeAllocator& namePool(std::size_t bytes)
{
    static const std::array<VFNodeAllocator*, kPooledNameBytes / 8> pools = [] {
        std::array<VFNodeAllocator*, kPooledNameBytes / 8> made{};
        for (std::size_t i = 0; i < made.size(); ++i)
            made[i] = new VFNodeAllocator((i + 1) * 8);
        return made;
    }();
    return *pools[(bytes - 1) / 8];
}

void* allocateName(std::size_t bytes)
{
    return bytes > kPooledNameBytes ? ::operator new(bytes) : namePool(bytes).allocate(bytes);
}

void freeName(void* block, std::size_t bytes)
{
    if (bytes > kPooledNameBytes)
        ::operator delete(block);
    else
        namePool(bytes).deallocate(block, bytes);
}

// Gives -1 when there is no slash, so that callers slicing from the result plus one get the whole
// text.
template <typename View> qsizetype lastSlashIn(View text)
{
    return text.lastIndexOf(QChar(u'/'));
}

template <typename View> constexpr bool isUtf8View = std::is_same_v<std::decay_t<View>, QUtf8StringView>;

const QString kResForkSizeNumberLiteral = QStringLiteral("ResForkSizeNumber");
const QString kFullNameInTarLiteral = QStringLiteral("FullNameInTar");
const QString kLocked = QStringLiteral("Locked");
const QString kArchiveTypeName = QStringLiteral("HCEntryRecord");
// The decoder accepts this number exactly, so raising it also turns away archives written with the
// present one.
constexpr quint32 kArchiveVersion = 1;

QVariant dateValue(const std::optional<qint64>& seconds)
{
    return seconds ? QVariant(QDateTime::fromSecsSinceEpoch(*seconds)) : QVariant();
}

// An invalid QVariant empties the field; a valid one that does not convert gives T's default, zero
// for the numbers used here.
template <typename T> std::optional<T> numberOf(const QVariant& value)
{
    if (!value.isValid())
        return std::nullopt;
    return value.value<T>();
}

template <typename T> QVariant optionalValue(const std::optional<T>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}
}  // namespace

// Accepts both a QDateTime and a plain count of seconds since the epoch; an invalid value means no
// date, which differs from second 0.
std::optional<qint64> HCEntryRecord::secondsOfValue(const QVariant& value)
{
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toSecsSinceEpoch();
    return value.toLongLong();
}

// The unit is chosen from the exact byte count and the figure is then rounded to one decimal: 1536
// bytes give 1536 / 1024 = "1.5 KB".
QString HCStringForSize(quint64 size)
{
    if (size < 1024)
        return QStringLiteral("%1 bytes").arg(size);
    // Through single precision, as the views always showed them: 1,073,741,823
    // bytes read "1024.0 MB".
    const double value = double(float(size));
    if (size < 1048576)
        return QString::asprintf("%.1f KB", value * (1.0 / 1024.0));
    if (size < 1073741824)
        return QString::asprintf("%.1f MB", value * (1.0 / 1048576.0));
    // Beyond a terabyte (sizes a damaged header may claim) the gigabyte
    // figure grows past reading; larger units follow the same rule.
    if (size < (quint64(1) << 40))
        return QString::asprintf("%.1f GB", value * (1.0 / 1073741824.0));
    if (size < (quint64(1) << 50))
        return QString::asprintf("%.1f TB", value / double(quint64(1) << 40));
    if (size < (quint64(1) << 60))
        return QString::asprintf("%.1f PB", value / double(quint64(1) << 50));
    return QString::asprintf("%.1f EB", value / double(quint64(1) << 60));
}

// Takes what follows the last dot: "a.tar.gz" gives "gz". Without an extension the result is empty
// but not null. Slashes are not looked at, so the argument should be a bare name rather than a
// path.
QString HCPathExtension(QAnyStringView name)
{
    return name.visit([](auto text) {
        if constexpr (isUtf8View<decltype(text)>) {
            return HCPathExtension(QString(text.toString()));
        } else {
            const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
            // Position 0 counts as no extension, so ".profile" gives an empty string, as a name
            // without a dot (-1) does.
            if (dot <= 0)
                return QString("");
            return text.sliced(dot + 1).toString();
        }
    });
}

static_assert(sizeof(HCEntryRecord) <= 64, "a tree holds a record per entry: keep it small");

HCEntryRecord::HCEntryRecord() = default;

HCEntryRecord::~HCEntryRecord()
{
    storeFullName(QStringView());
}

void HCEntryRecord::storeFullName(QStringView fullName)
{
    storeFullName(fullName, {});
}

// Builds the new block completely before it gives up the old one. A null folder leaves the record
// without a full name, whereas an empty, non-null one still gets a block.
void HCEntryRecord::storeFullName(QStringView folder, QStringView name)
{
    NameBlock* block = nullptr;
    if (!folder.isNull()) {
        // The folder's full name, then "/" and the name when one is given.
        const bool slash = !name.isEmpty() && !folder.endsWith(u'/');
        // "a/b" and "c" give 3 + 1 + 1 = 5 units; "/" and "bin" need no further slash and give 4.
        const qsizetype length = folder.size() + (slash ? 1 : 0) + name.size();
        // An OR of every unit: the compiler does it many units at a time.
        char16_t all = 0;
        for (const QChar c : folder)
            all |= c.unicode();
        for (const QChar c : name)
            all |= c.unicode();
        // One unit of 0x80 or above makes the whole text UTF-16. Latin-1 letters such as "é" count
        // as wide too, so that narrow text is pure ASCII and can serve as UTF-8 unchanged in
        // fullNameInTar().
        const bool wide = all >= 0x80;
        const std::size_t bytes = sizeof(NameBlock) + std::size_t(length) * (wide ? 2 : 1);
        block = static_cast<NameBlock*>(allocateName(bytes));
        block->header = quint32(length) | (wide ? NameBlock::kWide : 0u);
        if (wide) {
            char16_t* out = block->utf16();
            std::copy_n(folder.utf16(), folder.size(), out);
            out += folder.size();
            if (slash)
                *out++ = u'/';
            std::copy_n(name.utf16(), name.size(), out);
        } else {
            char* out = block->latin1();
            for (const QChar c : folder)
                *out++ = char(c.unicode());
            if (slash)
                *out++ = '/';
            for (const QChar c : name)
                *out++ = char(c.unicode());
        }
    }
    // Freed last, because the views passed in may point into the old block.
    if (m_fullName)
        freeName(m_fullName, m_fullName->bytes());
    m_fullName = block;
}

QString HCEntryRecord::fullName() const
{
    return m_fullName ? m_fullName->view().toString() : QString();
}

// The view points into the record's own block and is valid until the full name changes or the
// record goes.
QAnyStringView HCEntryRecord::fullNameView() const
{
    return m_fullName ? m_fullName->view() : QAnyStringView();
}

void HCEntryRecord::copyFullNameTo(QString& out) const
{
    if (!m_fullName) {
        out = QString();
        return;
    }
    // Shrinking to zero keeps the buffer of a string that is not shared, so a caller passing the
    // same string for many records can avoid an allocation for each.
    out.resize(0);
    m_fullName->visit([&out](auto text) { out.append(text); });
}

void* HCEntryRecord::operator new(std::size_t size)
{
    return VFNodeAllocator::poolFor<HCEntryRecord>().allocate(size);
}

void HCEntryRecord::operator delete(void* block, std::size_t size)
{
    VFNodeAllocator::poolFor<HCEntryRecord>().deallocate(block, size);
}

HCEntryRecord::HCEntryRecord(const HCEntryRecord& other)
    : VFNodeContent(other)
    , m_index(other.m_index)
    , m_size(other.m_size)
    , m_packed(other.m_packed)
    , m_modified(other.m_modified)
    , m_extras(other.m_extras ? std::make_unique<Extras>(*other.m_extras) : nullptr)
    , m_invisibleCount(other.m_invisibleCount)
    , m_present(other.m_present)
    , m_mode(other.m_mode)
    , m_flags(other.m_flags)
    , m_kindMode(other.m_kindMode)
{
    if (other.m_fullName) {
        // The block is a header and plain units, so a byte copy duplicates it. Each record needs
        // its own, as the destructor frees it.
        m_fullName = static_cast<NameBlock*>(allocateName(other.m_fullName->bytes()));
        std::memcpy(m_fullName, other.m_fullName, other.m_fullName->bytes());
    }
}

HCEntryRecord::Extras& HCEntryRecord::extras()
{
    if (!m_extras)
        m_extras = std::make_unique<Extras>();
    return *m_extras;
}

template <typename T> bool HCEntryRecord::hasExtras(T Extras::*member) const
{
    if (!m_extras)
        return false;
    // Text counts as set when it is not null, so an empty string still counts; other members go by
    // their conversion to bool.
    if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, QByteArray>)
        return !((*m_extras).*member).isNull();
    else
        return bool((*m_extras).*member);
}

bool HCEntryRecord::hasName() const
{
    return m_fullName || hasExtras(&Extras::name);
}

QString HCEntryRecord::derivedName() const
{
    if (!m_fullName)
        return {};
    // "docs/a.txt" gives "a.txt" and "a.txt" itself stays whole; the root "/" would give an empty
    // name and is kept as it is.
    return m_fullName->visit([](auto text) {
        if (text == QLatin1StringView("/"))
            return text.toString();
        return text.sliced(lastSlashIn(text) + 1).toString();
    });
}

// Makes the same choice as name(), without a copy: the view points into the Extras or the full
// name block, so a change to either can end it.
QAnyStringView HCEntryRecord::nameView() const
{
    if (hasExtras(&Extras::name))
        return m_extras->name;
    if (!m_fullName)
        return {};
    return m_fullName->visit([](auto text) {
        if (text == QLatin1StringView("/"))
            return QAnyStringView(text);
        return QAnyStringView(text.sliced(lastSlashIn(text) + 1));
    });
}

QString HCEntryRecord::name() const
{
    if (hasExtras(&Extras::name))
        return m_extras->name;
    return derivedName();
}

// Must run before the name changes, because a type derived from the extension would change with
// it. Renaming "a.txt" to "a.md" thus keeps the type "txt", now stored as text.
void HCEntryRecord::pinDerivedValues()
{
    if (m_kindMode == KindExtension || m_kindMode == KindExtensionLocked) {
        extras().fdType = fdType();
        m_kindMode = KindExplicit;
    }
}

void HCEntryRecord::setFullName(QStringView fullName)
{
    setFullName(fullName, {});
}

void HCEntryRecord::setFullName(QStringView folder, QStringView name)
{
    const QString oldName = this->name();
    storeFullName(folder, name);
    if (oldName.isNull())
        return;
    // Moving "a/b" to "c/b" leaves the name derived; changing it to "c/d" keeps showing "b", now
    // stored as a name of its own. The extension stays the same either way, so no type has to be
    // pinned.
    if (oldName == derivedName()) {
        if (m_extras)
            m_extras->name = QString();
    } else {
        extras().name = oldName;
    }
}

void HCEntryRecord::setName(const QString& name)
{
    // Qt compares null and empty strings as equal, so hasName() is needed to let an empty name
    // through on a record without one.
    if (name == this->name() && hasName())
        return;
    pinDerivedValues();
    if (m_fullName && name == derivedName()) {
        if (m_extras)
            m_extras->name = QString();
    } else {
        extras().name = name.isNull() ? QString("") : name;
    }
}

qint64 HCEntryRecord::indexOfResFork() const
{
    return has(PIndexOfResFork) && m_extras ? m_extras->indexOfResFork : -1;
}

void HCEntryRecord::setIndexOfResFork(qint64 index)
{
    // The default needs no Extras block; the presence bit below is enough to make value() give -1
    // rather than nothing.
    if (index != -1 || m_extras)
        extras().indexOfResFork = index;
    m_present |= PIndexOfResFork;
}

void HCEntryRecord::setInvisibleCount(qint64 count)
{
    // A folder cannot have more children than a node holds.
    m_invisibleCount = qint32(qBound(qint64(0), count, qint64(0x7FFFFFFF)));
    m_present |= PInvisibleCount;
}

quint64 HCEntryRecord::resForkPackedNumber() const
{
    return m_extras ? m_extras->resForkPacked : 0;
}

void HCEntryRecord::setResForkPackedNumber(quint64 packed)
{
    if (packed || m_extras)
        extras().resForkPacked = packed;
    m_present |= PResForkPacked;
}

quint64 HCEntryRecord::holeNumber() const
{
    return m_extras ? m_extras->holes : 0;
}

void HCEntryRecord::setHoleNumber(quint64 holes)
{
    if (holes || m_extras)
        extras().holes = holes;
}

std::optional<quint64> HCEntryRecord::storedLimit() const
{
    return m_extras ? m_extras->storedLimit : std::nullopt;
}

void HCEntryRecord::setStoredLimit(quint64 bytes)
{
    extras().storedLimit = bytes;
}

quint64 HCEntryRecord::bytesToWrite() const
{
    // The min keeps the unsigned subtraction from wrapping when the holes exceed the size. Size
    // 1000 with 300 in holes gives 700, and a limit of 500 brings that to 500.
    const quint64 written = m_size - std::min(m_size, holeNumber());
    const std::optional<quint64> limit = storedLimit();
    return limit ? std::min(written, *limit) : written;
}

std::optional<qint64> HCEntryRecord::modificationTime() const
{
    return has(PModifDate) ? std::optional<qint64>(m_modified) : std::nullopt;
}

// Drops any stored type text, so it suits the modes that derive the type or have none; setFDType()
// sets KindExplicit itself, together with its text.
void HCEntryRecord::setKindMode(KindMode mode)
{
    if (m_extras)
        m_extras->fdType = QString();
    m_kindMode = mode;
}

QString HCEntryRecord::fdType() const
{
    switch (m_kindMode) {
    case KindFolder:
        return HCFolderType;
    case KindExtension:
        return HCPathExtension(nameView());
    case KindExtensionLocked:
        return HCPathExtension(nameView()) + kLocked;
    case KindExplicit:
        return m_extras ? m_extras->fdType : QString();
    default:
        return {};
    }
}

// Stores the type as text where it cannot be derived. For "a.zip", the types "zip" and "zipLocked"
// become modes, while "doc" is stored. The name has to be set beforehand for the comparison with
// its extension to take place.
void HCEntryRecord::setFDType(const QString& type)
{
    if (type == HCFolderType) {
        setKindMode(KindFolder);
        return;
    }
    if (hasName()) {
        const QString extension = HCPathExtension(nameView());
        if (type == extension) {
            setKindMode(KindExtension);
            return;
        }
        if (type == extension + kLocked) {
            setKindMode(KindExtensionLocked);
            return;
        }
    }
    extras().fdType = type.isNull() ? QString("") : type;
    m_kindMode = KindExplicit;
}

// An entry with the bit but no stored text has an empty comment, returned non-null to differ from
// no comment at all.
QString HCEntryRecord::comment() const
{
    if (!has(PComment))
        return {};
    return hasExtras(&Extras::comment) ? m_extras->comment : QString("");
}

void HCEntryRecord::setComment(const QString& comment)
{
    if (!comment.isEmpty() || hasExtras(&Extras::comment))
        extras().comment = comment;
    m_present |= PComment;
}

std::unique_ptr<VFNodeContent> HCEntryRecord::clone() const
{
    return std::unique_ptr<VFNodeContent>(new HCEntryRecord(*this));
}

// An invalid QVariant means that the key is unknown or its value not set. Values held in fields
// are looked up first, then those that live in Extras.
QVariant HCEntryRecord::value(const QString& key) const
{
    auto number = [this](Present p, auto v) { return has(p) ? QVariant::fromValue(v) : QVariant(); };
    if (key == HCNameKey)
        return hasName() ? QVariant(name()) : QVariant();
    if (key == HCFullNameKey)
        return m_fullName ? QVariant(fullName()) : QVariant();
    if (key == HCLeafKey)
        return number(PLeaf, isLeaf());
    if (key == HCIndexKey)
        return number(PIndex, qlonglong(m_index));
    if (key == HCIndexOfResForkKey)
        return number(PIndexOfResFork, qlonglong(m_extras ? m_extras->indexOfResFork : -1));
    if (key == HCSizeNumberKey)
        return number(PSizeNumber, qulonglong(m_size));
    if (key == HCPackedNumberKey)
        return number(PPackedNumber, qulonglong(m_packed));
    if (key == HCSizeKey) {
        if (hasExtras(&Extras::sizeText))
            return m_extras->sizeText;
        return has(PSizeText) ? QVariant(HCStringForSize(m_size)) : QVariant();
    }
    if (key == HCPackedKey) {
        if (hasExtras(&Extras::packedText))
            return m_extras->packedText;
        return has(PPackedText) ? QVariant(HCStringForSize(m_packed)) : QVariant();
    }
    if (key == HCInvisibleKey)
        return number(PInvisible, isInvisible());
    if (key == HCInvisibleCountKey)
        return number(PInvisibleCount, qlonglong(m_invisibleCount));
    if (key == HCModifDateKey)
        return has(PModifDate) ? QVariant(QDateTime::fromSecsSinceEpoch(m_modified)) : QVariant();
    if (key == HCFDTypeKey)
        return m_kindMode == KindNone ? QVariant() : QVariant(fdType());
    if (key == HCEncryptedKey)
        return number(PEncrypted, isEncrypted());
    if (key == HCCommentKey)
        return has(PComment) ? QVariant(comment()) : QVariant();
    if (key == HCResForkPackedNumberKey)
        return number(PResForkPacked, qulonglong(resForkPackedNumber()));
    if (key == kFullNameInTarLiteral) {
        const QByteArray stored = fullNameInTar();
        return stored.isNull() ? QVariant() : QVariant(QString::fromUtf8(stored));
    }
    // Permission bits kept in m_mode win over a stored attributes text. With kModeKindLetter the
    // text starts with "-" for a leaf or "d" otherwise, followed by the string for the low nine
    // bits.
    if (key == HCAttributesKey && has(PMode)) {
        if (m_mode & kModeKindLetter)
            return QString(isLeaf() ? u'-' : u'd') + HCStringForMode(m_mode & 0777);
        return HCStringForMode(m_mode);
    }
    if (!m_extras)
        return {};
    const Extras& e = *m_extras;
    auto text = [](const QString& s) { return s.isNull() ? QVariant() : QVariant(s); };
    if (key == HCResForkNameKey)
        return text(e.resForkName);
    if (key == HCAttributesKey)
        return text(e.attributes);
    if (key == HCKindKey)
        return text(e.kind);
    if (key == kFullNameInTarLiteral)
        return e.fullNameInTar.isNull() ? QVariant() : QVariant(QString::fromUtf8(e.fullNameInTar));
    if (key == HCResForkSizeNumberKey)
        return optionalValue(e.resForkSize);
    if (key == kResForkSizeNumberLiteral)
        return optionalValue(e.plainResForkSize);
    if (key == HCCreatDateKey)
        return dateValue(e.created);
    if (key == HCAccessDateKey)
        return dateValue(e.accessed);
    if (key == HCArchvDateKey)
        return dateValue(e.archived);
    if (key == HCFinderFlagsKey)
        return optionalValue(e.finderFlags);
    if (key == HCCommandIDKey)
        return optionalValue(e.commandID);
    return {};
}

// An invalid value unsets the key; false is returned for an unknown key alone. Where a setter such
// as setInvisibleCount() turns the presence bit on by itself, present() has to come after it, or
// an invalid value would leave the bit set.
bool HCEntryRecord::setValue(const QString& key, const QVariant& value)
{
    const bool set = value.isValid();
    auto present = [this, set](Present p) {
        m_present = set ? (m_present | p) : (m_present & ~quint32(p));
    };
    if (key == HCNameKey) {
        if (set)
            setName(value.toString());
        else if (m_extras)
            m_extras->name = QString();
    } else if (key == HCFullNameKey) {
        setFullName(set ? value.toString() : QString());
    } else if (key == HCLeafKey) {
        setFlag(Leaf, value.toBool());
        present(PLeaf);
    } else if (key == HCIndexKey) {
        m_index = value.toLongLong();
        present(PIndex);
    } else if (key == HCIndexOfResForkKey) {
        setIndexOfResFork(set ? value.toLongLong() : -1);
        present(PIndexOfResFork);
    } else if (key == HCSizeNumberKey) {
        m_size = value.toULongLong();
        present(PSizeNumber);
    } else if (key == HCPackedNumberKey) {
        m_packed = value.toULongLong();
        present(PPackedNumber);
    } else if (key == HCSizeKey || key == HCPackedKey) {
        const bool size = key == HCSizeKey;
        const QString text = value.toString();
        // Compared with the current number, so the number must be set before its text. With a size
        // of 1536, "1.5 KB" is not stored, and the text then follows later changes of the size.
        const bool derived = text == HCStringForSize(size ? m_size : m_packed);
        if (!derived || (m_extras && !(size ? m_extras->sizeText : m_extras->packedText).isNull()))
            (size ? extras().sizeText : extras().packedText) = (set && !derived) ? text : QString();
        present(size ? PSizeText : PPackedText);
    } else if (key == HCInvisibleKey) {
        setFlag(Invisible, value.toBool());
        present(PInvisible);
    } else if (key == HCInvisibleCountKey) {
        setInvisibleCount(value.toLongLong());
        present(PInvisibleCount);
    } else if (key == HCModifDateKey) {
        m_modified = secondsOfValue(value).value_or(0);
        present(PModifDate);
    } else if (key == HCFDTypeKey) {
        if (set)
            setFDType(value.toString());
        else
            setKindMode(KindNone);
    } else if (key == HCEncryptedKey) {
        setFlag(Encrypted, value.toBool());
        present(PEncrypted);
    } else if (key == HCCommentKey) {
        if (set)
            setComment(value.toString());
        else if (m_extras)
            m_extras->comment = QString();
        present(PComment);
    } else if (key == HCResForkPackedNumberKey) {
        setResForkPackedNumber(value.toULongLong());
        present(PResForkPacked);
    } else if (key == HCResForkNameKey) {
        extras().resForkName = set ? value.toString() : QString();
    } else if (key == HCAttributesKey) {
        extras().attributes = set ? value.toString() : QString();
        // Text given by key replaces the mode, which value() would otherwise prefer.
        m_present &= ~quint32(PMode);
    } else if (key == HCKindKey) {
        extras().kind = set ? value.toString() : QString();
    } else if (key == kFullNameInTarLiteral) {
        extras().fullNameInTar = set ? value.toString().toUtf8() : QByteArray();
        m_present &= ~quint32(PTarNameIsKey | PTarNameSlash);
    } else if (key == HCResForkSizeNumberKey) {
        extras().resForkSize = numberOf<quint64>(value);
    } else if (key == kResForkSizeNumberLiteral) {
        extras().plainResForkSize = numberOf<quint64>(value);
    } else if (key == HCCreatDateKey) {
        extras().created = secondsOfValue(value);
    } else if (key == HCAccessDateKey) {
        extras().accessed = secondsOfValue(value);
    } else if (key == HCArchvDateKey) {
        extras().archived = secondsOfValue(value);
    } else if (key == HCFinderFlagsKey) {
        extras().finderFlags = numberOf<quint16>(value);
    } else if (key == HCCommandIDKey) {
        extras().commandID = numberOf<qint64>(value);
    } else {
        return false;
    }
    return true;
}

namespace {
// The order matters to the decoder: names come before the type, which may be derived from them,
// and the numbers before their size texts. A new key belongs here, in value() and in setValue():
// without the first two it is not archived, without the last the decoder rejects it.
const QStringList& archivedKeys()
{
    static const QStringList keys{
        HCFullNameKey, HCNameKey, HCLeafKey, HCIndexKey, HCIndexOfResForkKey, HCResForkNameKey,
        HCResForkSizeNumberKey, kResForkSizeNumberLiteral, HCResForkPackedNumberKey, HCSizeNumberKey,
        HCPackedNumberKey, HCSizeKey, HCPackedKey, HCInvisibleKey, HCInvisibleCountKey, HCModifDateKey,
        HCCreatDateKey, HCAccessDateKey, HCArchvDateKey, HCFDTypeKey, HCEncryptedKey, HCCommentKey,
        HCAttributesKey, HCFinderFlagsKey, HCKindKey, kFullNameInTarLiteral, HCCommandIDKey};
    return keys;
}
}  // namespace

QString HCEntryRecord::description() const
{
    QStringList parts;
    for (const QString& key : archivedKeys()) {
        const QVariant v = value(key);
        if (v.isValid())
            parts << QStringLiteral("%1 = %2").arg(key, v.toString());
    }
    return QStringLiteral("{%1}").arg(parts.join(QStringLiteral("; ")));
}

QString HCEntryRecord::archiveTypeName() const
{
    return kArchiveTypeName;
}

// Archived by key, in a fixed order, so that a later layout of the fields
// still reads older archives.
void HCEntryRecord::encode(QDataStream& out) const
{
    out << kArchiveVersion;
    QList<QPair<QString, QVariant>> values;
    for (const QString& key : archivedKeys()) {
        const QVariant v = value(key);
        if (v.isValid())
            values.append({key, v});
    }
    out << qint32(values.size());
    for (const auto& [key, v] : values)
        out << key << v;
}

void HCEntryRecord::registerDecoder()
{
    registerArchiveType(kArchiveTypeName, [](QDataStream& in) -> std::unique_ptr<VFNodeContent> {
        quint32 version = 0;
        qint32 count = 0;
        in >> version >> count;
        // A key is written at most once, so a count above the number of known keys marks the data
        // as corrupt before any pair is read.
        if (version != kArchiveVersion || count < 0 || count > archivedKeys().size()) {
            in.setStatus(QDataStream::ReadCorruptData);
            return nullptr;
        }
        auto record = std::make_unique<HCEntryRecord>();
        for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            QString key;
            QVariant v;
            in >> key >> v;
            // Reached after a failed read too; QDataStream keeps the first error it was given, so
            // an earlier status is not overwritten.
            if (!record->setValue(key, v))
                in.setStatus(QDataStream::ReadCorruptData);
        }
        return record;
    });
}

// A stored copy wins. Otherwise the name is the full name without its first character: "/docs"
// gives "docs", or "docs/" with PTarNameSlash. A null result means that no tar name is set.
QByteArray HCEntryRecord::fullNameInTar() const
{
    if (hasExtras(&Extras::fullNameInTar))
        return m_extras->fullNameInTar;
    if (!has(PTarNameIsKey) || !m_fullName)
        return {};
    QByteArray stored = m_fullName->visit([](auto text) {
        const auto key = text.sliced(1);
        if constexpr (std::is_same_v<decltype(key), const QLatin1StringView>)
            return QByteArray(key.data(), key.size());  // ASCII, as UTF-8 is
        else
            return key.toUtf8();
    });
    if (has(PTarNameSlash))
        stored += '/';
    return stored;
}

// Avoids storing bytes that follow from the full name: with "/docs", both "docs" and "docs/"
// become bits, while "./docs" gets a copy. The full name has to be set first for a match to be
// found.
void HCEntryRecord::setFullNameInTar(const QByteArray& stored)
{
    // Cleared first, so that a name which no longer matches does not keep the bits of an earlier
    // one.
    m_present &= ~quint32(PTarNameIsKey | PTarNameSlash);
    bool same = false;
    bool slash = false;
    if (m_fullName && m_fullName->length() > 0) {
        m_fullName->visit([&](auto text) {
            const auto key = text.sliced(1);
            if constexpr (std::is_same_v<decltype(key), const QLatin1StringView>) {
                // ASCII, as most names are: compared where they stand.
                slash = stored.size() == key.size() + 1 && stored.endsWith('/');
                // The size test comes first and keeps memcmp from reading past the end of the
                // stored bytes.
                same = (stored.size() == key.size() || slash)
                       && std::memcmp(stored.constData(), key.data(), std::size_t(key.size())) == 0;
            } else {
                // Wide text has to be converted before sizes can be compared: "é" is one unit in
                // the full name but two bytes in UTF-8.
                const QByteArray utf8 = key.toUtf8();
                slash = stored.size() == utf8.size() + 1 && stored.endsWith('/');
                same = stored.startsWith(utf8) && (stored.size() == utf8.size() || slash);
            }
        });
    }
    if (same) {
        m_present |= quint32(PTarNameIsKey) | (slash ? quint32(PTarNameSlash) : 0u);
        // An older copy must go, since fullNameInTar() would prefer it to the bits.
        if (m_extras)
            m_extras->fullNameInTar = QByteArray();
        return;
    }
    // A copy of its own: the caller's bytes may be a view of a buffer.
    extras().fullNameInTar = QByteArray(stored.constData(), stored.size());
}
