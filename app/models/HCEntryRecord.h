#pragma once
// The entry record: the content of every node of an archive's entry tree.
// One typed field per key, with keyed access by the exported constants for
// code that goes by key (list columns). A tree of a million entries must stay
// small, so the record keeps its full name in one block of its own (one
// byte a character for ASCII names, as nearly all are), derives its name and
// its kind from it where it can, keeps dates as seconds, and moves rarely
// used values behind one pointer.

#include "VFNode.h"
#include "VFNodeContent.h"

#include <QAnyStringView>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <cstddef>
#include <memory>
#include <optional>

inline const QString HCNameKey = QStringLiteral("HCName");
inline const QString HCFullNameKey = QStringLiteral("HCFullName");
inline const QString HCLeafKey = QStringLiteral("HCLeaf");
inline const QString HCIndexKey = QStringLiteral("HCIndex");
inline const QString HCIndexOfResForkKey = QStringLiteral("HCIndexOfResFork");
inline const QString HCResForkNameKey = QStringLiteral("HCResForkName");
inline const QString HCResForkSizeNumberKey = QStringLiteral("HCResForkSizeNumber");
inline const QString HCResForkPackedNumberKey = QStringLiteral("HCResForkPackedNumber");
inline const QString HCSizeNumberKey = QStringLiteral("HCSizeNumber");
inline const QString HCPackedNumberKey = QStringLiteral("HCPackedNumber");
inline const QString HCSizeKey = QStringLiteral("HCSize");
inline const QString HCPackedKey = QStringLiteral("HCPacked");
inline const QString HCInvisibleKey = QStringLiteral("HCInvisible");
inline const QString HCInvisibleCountKey = QStringLiteral("HCInvisibleCount");
inline const QString HCModifDateKey = QStringLiteral("HCModifDate");
inline const QString HCCreatDateKey = QStringLiteral("HCCreatDate");
inline const QString HCAccessDateKey = QStringLiteral("HCAccessDate");
inline const QString HCArchvDateKey = QStringLiteral("HCArchiveDate");
inline const QString HCFDTypeKey = QStringLiteral("HCFDType");
inline const QString HCEncryptedKey = QStringLiteral("HCEncrypted");
inline const QString HCCommentKey = QStringLiteral("HCComment");
inline const QString HCAttributesKey = QStringLiteral("HCAttributes");
inline const QString HCFinderFlagsKey = QStringLiteral("HCFinderFlags");
inline const QString HCKindKey = QStringLiteral("HCKind");
inline const QString HCCommandIDKey = QStringLiteral("HCCommandID");

// Kinds.
inline const QString HCFolderType = QStringLiteral("directory");
inline const QString HCSymLinkType = QStringLiteral("'slnk'");

// Byte counts as the views show them: "%qu bytes" below 1,024, else KB, MB
// or GB with one decimal (the count passes through single precision first).
QString HCStringForSize(quint64 size);

// The extension of a file name as the views read kinds: the text after the
// last dot, none for a name that begins with its only dot.
QString HCPathExtension(QAnyStringView name);

// Whether a name starts with a dot, as the names of invisible files do.
inline bool HCNameIsInvisible(QAnyStringView name)
{
    return !name.isEmpty() && name.front() == u'.';
}

class HCEntryRecord : public VFNodeContent {
public:
    HCEntryRecord();
    ~HCEntryRecord() override;
    // Records come from slabs (VFNodeAllocator), not one heap block each.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size);

    // Names. The name is the last component of the full name ("/" for the
    // root) unless one was set that differs from it.
    QString fullName() const;
    // Without a copy: Latin-1 text for ASCII names, else UTF-16. Both views
    // are valid while the record is unchanged.
    QAnyStringView fullNameView() const;
    // Puts the full name into `out`, reusing its room.
    void copyFullNameTo(QString& out) const;
    void setFullName(QStringView fullName);
    void setFullName(const QString& fullName) { setFullName(QStringView(fullName)); }
    // The full name of an item in a folder, without making it first.
    void setFullName(QStringView folderFullName, QStringView name);
    QString name() const;
    QAnyStringView nameView() const;
    void setName(const QString& name);
    bool hasName() const;

    bool isLeaf() const { return flag(Leaf); }
    void setLeaf(bool leaf) { setFlag(Leaf, leaf); m_present |= PLeaf; }
    bool isInvisible() const { return flag(Invisible); }
    void setInvisible(bool invisible) { setFlag(Invisible, invisible); m_present |= PInvisible; }
    bool isEncrypted() const { return flag(Encrypted); }
    void setEncrypted(bool encrypted) { setFlag(Encrypted, encrypted); m_present |= PEncrypted; }

    qint64 index() const { return m_index; }
    void setIndex(qint64 index) { m_index = index; m_present |= PIndex; }
    // -1 when the entry has no AppleDouble partner (also when never set).
    virtual qint64 indexOfResFork() const;
    virtual void setIndexOfResFork(qint64 index);
    qint64 invisibleCount() const { return m_invisibleCount; }
    void setInvisibleCount(qint64 count);

    quint64 sizeNumber() const { return m_size; }
    void setSizeNumber(quint64 size) { m_size = size; m_present |= PSizeNumber; }
    quint64 packedNumber() const { return m_packed; }
    void setPackedNumber(quint64 packed) { m_packed = packed; m_present |= PPackedNumber; }
    // The display texts follow the numbers once a size pass has set them.
    void setSizeText() { m_present |= PSizeText; }
    void setPackedText() { m_present |= PPackedText; }
    quint64 resForkPackedNumber() const;
    void setResForkPackedNumber(quint64 packed);
    // The part of a sparse file's size that is holes: extracting it writes
    // only the rest. Kept out of the views' columns.
    quint64 holeNumber() const;
    void setHoleNumber(quint64 holes);
    // The listing found the entry's data cut short: the archive holds only
    // these bytes of it, whatever its size claims.
    std::optional<quint64> storedLimit() const;
    void setStoredLimit(quint64 bytes);
    // What extracting the entry can write: its size less its holes, and no
    // more than the archive holds of it.
    quint64 bytesToWrite() const;

    // Seconds since 1970.
    std::optional<qint64> modificationTime() const;
    void setModificationTime(qint64 seconds) { m_modified = seconds; m_present |= PModifDate; }

    // The kind: folders "directory", files the extension of their name
    // (with "Locked" for encrypted ones) unless set otherwise.
    virtual QString fdType() const;
    void setFDType(const QString& type);
    void setFolderType() { setKindMode(KindFolder); }
    void setExtensionType(bool locked) { setKindMode(locked ? KindExtensionLocked : KindExtension); }

    QString comment() const;
    void setComment(const QString& comment);

    // A tar entry's path exactly as stored. Bytes that equal the key (the
    // full name less its "/", with a trailing "/" or not) are not kept twice.
    QByteArray fullNameInTar() const;
    void setFullNameInTar(const QByteArray& stored);

    // The permission bits that HCAttributes shows, kept as a number.
    void setMode(unsigned int mode) { m_mode = mode & 0777; m_present |= PMode; }
    // The same, shown after the letter of its kind ("d" for a folder, "-"
    // otherwise) as a Unix listing shows them.
    void setModeAfterKindLetter(unsigned int mode) { m_mode = (mode & 0777) | kModeKindLetter; m_present |= PMode; }

    bool has(const QString& key) const { return value(key).isValid(); }

    // VFNodeContent
    std::unique_ptr<VFNodeContent> clone() const override;
    QVariant value(const QString& key) const override;
    bool setValue(const QString& key, const QVariant& value) override;
    QString description() const override;
    QString archiveTypeName() const override;
    void encode(QDataStream& out) const override;
    static void registerDecoder();

private:
    struct Extras;
    struct NameBlock;
    enum Flag : quint32 { Leaf = 1u << 0, Invisible = 1u << 1, Encrypted = 1u << 2 };
    enum Present : quint32 {
        PLeaf = 1u << 0, PInvisible = 1u << 1, PEncrypted = 1u << 2, PIndex = 1u << 3,
        PIndexOfResFork = 1u << 4, PInvisibleCount = 1u << 5, PSizeNumber = 1u << 6,
        PPackedNumber = 1u << 7, PSizeText = 1u << 8, PPackedText = 1u << 9, PModifDate = 1u << 10,
        PComment = 1u << 11, PResForkPacked = 1u << 12, PTarNameIsKey = 1u << 13, PTarNameSlash = 1u << 14,
        PMode = 1u << 15,
    };
    enum KindMode : quint8 { KindNone, KindFolder, KindExtension, KindExtensionLocked, KindExplicit };
    // The bit of m_mode above the permissions: the kind's letter comes first.
    static constexpr quint32 kModeKindLetter = 01000;

protected:
    HCEntryRecord(const HCEntryRecord& other);
    void storeFullName(QStringView fullName);
    void storeFullName(QStringView folder, QStringView name);
    // The seconds since 1970 of a date given to setValue (a date or a number
    // of seconds); none for an invalid value.
    static std::optional<qint64> secondsOfValue(const QVariant& value);

private:
    bool flag(Flag f) const { return (m_flags & f) != 0; }
    void setFlag(Flag f, bool on) { m_flags = on ? (m_flags | f) : (m_flags & ~quint32(f)); }
    bool has(Present p) const { return (m_present & p) != 0; }
    void setKindMode(KindMode mode);
    QString derivedName() const;
    // Turns a name or kind derived from the full name into a stored one
    // before the full name changes under it.
    void pinDerivedValues();
    Extras& extras();
    template <typename T> bool hasExtras(T Extras::*member) const;

    // Kept to 64 bytes: see the note at the top. Few entries have a partner,
    // so its index is one of the extras. Null when the full name is.
    NameBlock* m_fullName = nullptr;
    qint64 m_index = 0;
    quint64 m_size = 0;
    quint64 m_packed = 0;
    qint64 m_modified = 0;
    std::unique_ptr<Extras> m_extras;
    qint32 m_invisibleCount = 0;
    quint32 m_present : 16 = 0;
    quint32 m_mode : 10 = 0;
    quint32 m_flags : 3 = 0;
    quint32 m_kindMode : 3 = KindNone;
};

// The record of an archive tree's node; nullptr for a node without one.
inline HCEntryRecord* HCRecord(const VFNode* node)
{
    return node ? static_cast<HCEntryRecord*>(node->content()) : nullptr;
}
