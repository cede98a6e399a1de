// The settings that depend on a document's type, the destination lists and
// the list-view columns.
#include "HCPrefsModel.h"

#include "Document.h"
#include "HCDocumentFamily.h"
#include "UserDefaults.h"

#include <QCoreApplication>

namespace {

// A null document gives None, so the per-document methods below can be called with one: the
// getters answer 0, false or an empty value and setListColumns stores nothing.
HCDocumentFamily familyOf(const Document* document)
{
    return document ? HCDocumentFamilyForType(document->fileType()) : HCDocumentFamily::None;
}

// The title is a marked source string, not display text; archivedColumns translates it when it
// builds a column. The widths are copied into the column unchanged, and every entry below keeps
// minWidth <= width <= maxWidth, which a new entry should keep too.
struct ColumnDefault {
    const char* identifier;
    const char* title;
    double minWidth, width, maxWidth;
};

// Its identifier also serves as the test in archivedColumns for which column may be editable.
const ColumnDefault kName{"HCName", QT_TRANSLATE_NOOP("HCDocument", "Name"), 120, 180, 2000};
const ColumnDefault kModified{"HCModifDate", QT_TRANSLATE_NOOP("HCDocument", "Modified"), 90, 180, 400};
const ColumnDefault kCreated{"HCCreatDate", QT_TRANSLATE_NOOP("HCDocument", "Created"), 90, 180, 400};
const ColumnDefault kSize{"HCSize", QT_TRANSLATE_NOOP("HCDocument", "Size"), 40, 80, 120};
const ColumnDefault kPacked{"HCPacked", QT_TRANSLATE_NOOP("HCDocument", "Packed"), 40, 80, 120};
const ColumnDefault kAttributes{"HCAttributes", QT_TRANSLATE_NOOP("HCDocument", "Attributes"), 40, 80, 150};
const ColumnDefault kComment{"HCComment", QT_TRANSLATE_NOOP("HCDocument", "Comment"), 80, 150, 2000};

// Only ZIP and disk-image entries can be renamed in place.
QList<QByteArray> archivedColumns(std::initializer_list<ColumnDefault> defaults, bool nameEditable)
{
    QList<QByteArray> out;
    for (const ColumnDefault& standard : defaults) {
        HCListColumn column;
        column.identifier = QString::fromLatin1(standard.identifier);
        // Translated here, so a column gets its title in the language active when the list is
        // built. The context has to match the one in QT_TRANSLATE_NOOP above, or translate() finds
        // no entry and returns the source text.
        column.title = QCoreApplication::translate("HCDocument", standard.title);
        // With nameEditable true, HCName becomes editable and a column such as HCSize does not;
        // with it false, no column does.
        column.editable = nameEditable && column.identifier == QLatin1String(kName.identifier);
        column.resizable = true;
        column.minWidth = standard.minWidth;
        column.width = standard.width;
        column.maxWidth = standard.maxWidth;
        out << column.archived();
    }
    return out;
}

// None yields an empty key, which listColumnsForDocument and setListColumns take as nothing to
// read or write. The switch has no default label, so a compiler can warn when a new family is left
// out.
QString listColumnsKey(HCDocumentFamily family)
{
    switch (family) {
    case HCDocumentFamily::Zip: return HCZipListColumnsKey;
    case HCDocumentFamily::Tar: return HCTarListColumnsKey;
    case HCDocumentFamily::StuffIt: return HCSitListColumnsKey;
    case HCDocumentFamily::Rar: return HCRarListColumnsKey;
    case HCDocumentFamily::DiskImage: return HCDmgListColumnsKey;
    case HCDocumentFamily::None: break;
    }
    return {};
}

}  // namespace

// Per-document-type settings.

int HCPrefsModel::archivingAskForDocument(const Document* document) const
{
    switch (familyOf(document)) {
    case HCDocumentFamily::Zip: return zipArchivingAsk();
    case HCDocumentFamily::Tar: return tarArchivingAsk();
    default: return 0;
    }
}

// ZIP has one level, while the TAR family keeps a separate level for gzip, bzip2 and Unix
// compress, so there the exact type name decides. Families other than these two give 0.
int HCPrefsModel::compressionLevelForDocument(const Document* document) const
{
    const HCDocumentFamily family = familyOf(document);
    if (family == HCDocumentFamily::Zip)
        return zipCompressionLevel();
    if (family != HCDocumentFamily::Tar)
        return 0;
    // document cannot be null here, because familyOf gives Tar only when there is a document. The
    // comparisons are exact and case-sensitive, so the literals must stay identical to what
    // fileType() returns.
    const QString type = document->fileType();
    if (type == "GZIP Compressed File")
        return tarGzipCompressionLevel();
    if (type == "BZIP2 Compressed File")
        return tarBzipCompressionLevel();
    if (type == "UNIX Compressed File")
        return tarUnixCompressionLevel();
    return 0;  // a plain tar archive is not compressed
}

QString HCPrefsModel::commentForDocument(const Document* document) const
{
    return familyOf(document) == HCDocumentFamily::Zip ? zipComment() : QString("");
}

bool HCPrefsModel::usesPasswordForDocument(const Document* document) const
{
    return familyOf(document) == HCDocumentFamily::Zip && zipUsesPassword();
}

// Outside ZIP the result is empty but not null, so a caller should test isEmpty() rather than
// isNull().
QByteArray HCPrefsModel::passwordForDocument(const Document* document) const
{
    return familyOf(document) == HCDocumentFamily::Zip ? zipPassword() : QByteArray("");
}

int HCPrefsModel::encryptMethodForDocument(const Document* document) const
{
    return familyOf(document) == HCDocumentFamily::Zip ? zipEncryptMethod() : 0;
}

bool HCPrefsModel::preserveMacContentsForDocument(const Document* document) const
{
    switch (familyOf(document)) {
    case HCDocumentFamily::Zip: return zipPreserveMacContents();
    case HCDocumentFamily::Tar: return tarPreserveMacContents();
    default: return false;
    }
}

// Destinations.

QStringList HCPrefsModel::recentLocations() const
{
    return mainValue(HCRecentLocationsKey, &UserDefaults::stringArrayForKey);
}

// Puts path at the front and keeps at most ten entries without repeating it. A path found at index
// 3 is removed there and prepended, leaving the length as it was; a new path added to ten entries
// makes eleven, and the last is dropped.
void HCPrefsModel::addRecentLocation(const QString& path)
{
    QStringList list = recentLocations();
    const qsizetype found = list.indexOf(path);
    // Index 0 means path is already first, so the list needs no change; -1 means it is absent and
    // there is nothing to remove before prepending.
    if (found != 0) {
        if (found > 0)
            list.removeAt(found);
        list.prepend(path);
        while (list.size() > 10)
            list.removeLast();
    }
    // Written with its notification even when path was already first and the list is unchanged.
    setMainValue(HCRecentLocationsKey, list, HCPrefsModelRecentChangedNotification);
}

// Shared by the recent and favorite lists: key selects the list and notification must be the one
// that belongs to it. The stored list is read afresh and written back whole, so index applies to
// what is stored now, not to a copy the caller holds.
void HCPrefsModel::removeLocationAtIndex(const QString& key, int index, const QString& notification)
{
    QStringList list = mainValue(key, &UserDefaults::stringArrayForKey);
    // An index outside the list (the list changed in the other process since
    // the caller read it) removes nothing.
    if (index >= 0 && index < list.size())
        list.removeAt(index);
    setMainValue(key, list, notification);
}

void HCPrefsModel::removeRecentAtIndex(int index)
{
    removeLocationAtIndex(HCRecentLocationsKey, index, HCPrefsModelRecentChangedNotification);
}

QStringList HCPrefsModel::favoriteLocations() const
{
    return mainValue(HCFavoriteLocationsKey, &UserDefaults::stringArrayForKey);
}

// Replaces the whole list as given. Duplicates and the maximum length are not checked here;
// HCPrefsWinController::insertFavorites does that before it calls this.
void HCPrefsModel::setFavoriteLocations(const QStringList& paths)
{
    setMainValue(HCFavoriteLocationsKey, paths, HCPrefsModelFavoritesChangedNotification);
}

void HCPrefsModel::removeFavoriteAtIndex(int index)
{
    removeLocationAtIndex(HCFavoriteLocationsKey, index, HCPrefsModelFavoritesChangedNotification);
}

// List columns.

void HCPrefsModel::makeListColumns(QList<QByteArray>& zip, QList<QByteArray>& tar, QList<QByteArray>& sit,
                                   QList<QByteArray>& rar, QList<QByteArray>& dmg)
{
    // The defaults are appended to the lists passed in, so lists that already hold columns keep
    // them in front. The order inside the braces is the order of the columns, and the last
    // argument decides whether the name can be edited.
    zip << archivedColumns({kName, kModified, kSize, kPacked, kComment}, true);
    tar << archivedColumns({kName, kModified, kSize, kAttributes}, false);
    sit << archivedColumns({kName, kModified, kCreated, kSize, kPacked}, false);
    rar << archivedColumns({kName, kModified, kCreated, kSize, kPacked, kAttributes, kComment}, false);
    dmg << archivedColumns({kName, kModified, kCreated, kSize, kAttributes}, true);
}

QList<QByteArray> HCPrefsModel::listColumnsForDocument(const Document* document) const
{
    const QString key = listColumnsKey(familyOf(document));
    return key.isEmpty() ? QList<QByteArray>() : m_defaults.dataArrayForKey(key);
}

// Replaces the columns for the whole family of the document, not for this one document: two
// TAR-family documents of different types share one entry.
void HCPrefsModel::setListColumns(const QList<QByteArray>& columns, const Document* document)
{
    const QString key = listColumnsKey(familyOf(document));
    if (!key.isEmpty())
        m_defaults.setObject(variantList(columns), key);
}

// These accessors name their keys directly instead of going through a document. They use the same
// keys as listColumnsKey, so zipListColumns() and listColumnsForDocument() on a ZIP document read
// the same entry.
QList<QByteArray> HCPrefsModel::zipListColumns() const { return m_defaults.dataArrayForKey(HCZipListColumnsKey); }
void HCPrefsModel::setZipListColumns(const QList<QByteArray>& c) { m_defaults.setObject(variantList(c), HCZipListColumnsKey); }
QList<QByteArray> HCPrefsModel::tarListColumns() const { return m_defaults.dataArrayForKey(HCTarListColumnsKey); }
void HCPrefsModel::setTarListColumns(const QList<QByteArray>& c) { m_defaults.setObject(variantList(c), HCTarListColumnsKey); }
QList<QByteArray> HCPrefsModel::sitListColumns() const { return m_defaults.dataArrayForKey(HCSitListColumnsKey); }
void HCPrefsModel::setSitListColumns(const QList<QByteArray>& c) { m_defaults.setObject(variantList(c), HCSitListColumnsKey); }
QList<QByteArray> HCPrefsModel::rarListColumns() const { return m_defaults.dataArrayForKey(HCRarListColumnsKey); }
void HCPrefsModel::setRarListColumns(const QList<QByteArray>& c) { m_defaults.setObject(variantList(c), HCRarListColumnsKey); }
QList<QByteArray> HCPrefsModel::dmgListColumns() const { return m_defaults.dataArrayForKey(HCDmgListColumnsKey); }
void HCPrefsModel::setDmgListColumns(const QList<QByteArray>& c) { m_defaults.setObject(variantList(c), HCDmgListColumnsKey); }
