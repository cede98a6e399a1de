#pragma once
// What the RAR tree model hands to the RAR disk model for one extraction:
// the selection by folder in the archive (the engine writes each item
// relative to that folder, so every folder is a run of its own), the name
// each selected item takes in the destination, the files the selection must
// give, and the AppleDouble partners of all of them.

#include <QList>
#include <QMetaType>
#include <QTypeInfo>
#include <QString>
#include <QStringList>

struct HCRarSelection {
    QString folder;       // in the archive, no leading or trailing "/"; "" for the root
    QString name;         // full name in the archive, no leading "/"
    QString placedName;   // the top-level name it takes in the destination
    bool withContents = false;
    // The expected items it gives: [firstExpected, firstExpected + expectedCount).
    qsizetype firstExpected = 0;
    qsizetype expectedCount = 0;
};

struct HCRarExpectedItem {
    QString fullName;     // in the archive, no leading "/"
    QString diskPath;     // relative to the destination
    bool encrypted = false;
};

struct HCRarPartner {
    QString member;       // the "._" member's full name in the archive
    QString diskPath;     // the item it belongs to, relative to the destination
};

// Lists of tens of thousands grow in place.
Q_DECLARE_TYPEINFO(HCRarSelection, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(HCRarExpectedItem, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(HCRarPartner, Q_RELOCATABLE_TYPE);

struct HCRarExtraction {
    // Every item of the archive's top is selected.
    bool everything = false;
    QList<HCRarSelection> selections;
    QList<HCRarExpectedItem> expected;
    QList<HCRarPartner> partners;
    // What the archive lists below a selected file's name (no leading "/"):
    // out of view, and kept out of the extraction too.
    QStringList belowFiles;
};
Q_DECLARE_METATYPE(HCRarExtraction)
