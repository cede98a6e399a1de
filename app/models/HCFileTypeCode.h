#pragma once
// Mac file type codes as the entry kinds show them.

#include <QByteArray>
#include <QString>

// The four characters between single quotes, as the system writes a type
// code; empty for a zero code.
QString HCFileTypeForHFSTypeCode(quint32 code);

// What an AppleDouble file's Finder information tells the listing.
struct HCFinderFacts {
    QString type;
    bool invisible = false;
};

// False where the AppleDouble data holds no whole Finder information.
bool HCFinderFactsOfAppleDouble(const QByteArray& appleDouble, HCFinderFacts* facts);
