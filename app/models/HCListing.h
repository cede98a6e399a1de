#pragma once
// What a disk model's listing answers: each entry's path in the archive (no
// leading "/", no trailing "/" for folders) mapped to its entry record. A key
// given again replaces the earlier record. The records are kept in the order
// of their first insertion, and each carries "/" plus its key as full name,
// so that the tree built from them stores every path only once. The index by
// key is made only when something looks a key up: a listing of a million
// entries that goes straight into the tree never hashes its keys twice.
// A record that replaces one of the other kind (a file where a folder was,
// or the reverse) leaves the earlier one out of view: it is named in the
// warning after opening.

#include "HCEntryRecord.h"

#include <QAnyStringView>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class HCListing {
public:
    HCListing() = default;
    HCListing(HCListing&&) noexcept = default;
    HCListing& operator=(HCListing&&) noexcept = default;

    void reserve(qsizetype count);
    void insert(const QString& key, std::unique_ptr<HCEntryRecord> record);
    // The same for a record whose full name is already "/" plus its key.
    void insertRecord(std::unique_ptr<HCEntryRecord> record);
    // nullptr when the listing has no record under the key.
    HCEntryRecord* record(const QString& key) const;
    bool contains(const QString& key) const { return record(key) != nullptr; }
    qsizetype size() const;
    bool isEmpty() const { return m_records.empty(); }
    QStringList keys() const;

    // The records in insertion order; each one's key is its full name
    // without the leading "/". A key given again may still be there twice,
    // the later record after the earlier one: the later one wins. The
    // document takes them over to build the tree; the listing is empty
    // afterwards.
    std::vector<std::unique_ptr<HCEntryRecord>> takeRecords();

    // Whether a full name ("/" and a key) lies within the limits.
    static bool fitsLimits(QAnyStringView fullName);
    // Counts a key that is not listed, and keeps its name for the warning.
    void refuse(const QString& key);
    qsizetype refusedCount() const { return m_refusedCount; }
    // The first refused keys, cut in the middle where long.
    const QStringList& refusedNames() const { return m_refusedNames; }
    // The warning that names them; empty when none was refused.
    QString refusedDescription() const;

    // Counts an entry that one of the other kind at the same path keeps out
    // of view (a file where a folder is, or what a folder holds where a file
    // is), and keeps its name for the warning.
    void hide(const QString& key);
    qsizetype hiddenCount() const { return m_hiddenCount; }
    // The warning that names them; empty when none was hidden.
    QString hiddenDescription() const;

    // Files named as the archive's top folder ("", ".", "./"): that folder
    // is the destination itself, so they have no place to go. The note
    // after opening names the first of them as stored, each quoted, since
    // such a name may be empty; empty when there are none.
    static constexpr qsizetype kUnplacedNamesShown = 20;
    static QString unplacedDescription(const QString& fileName, const QStringList& firstNames, qsizetype count);

private:
    // Makes the index, folding a repeated key into its first place.
    void index() const;
    // Puts a record of the same key in the place of an earlier one.
    void replace(std::unique_ptr<HCEntryRecord>& earlier, std::unique_ptr<HCEntryRecord> later) const;
    void countHidden(const QString& key) const;

    mutable std::vector<std::unique_ptr<HCEntryRecord>> m_records;
    // Keyed by each record's full name; valid only while m_indexed.
    mutable QHash<QString, qsizetype> m_index;
    mutable bool m_indexed = false;
    qsizetype m_refusedCount = 0;
    QStringList m_refusedNames;
    // Counted while the index folds records, which a const look-up may do.
    mutable qsizetype m_hiddenCount = 0;
    mutable QStringList m_hiddenNames;
};
