#pragma once
// Names and comments come out of the ZIP engine as bytes. They are read as
// UTF-8 when they are valid UTF-8, else in the DOS code page 437 that the
// ZIP format assumes for names without the UTF-8 flag.

#include <QByteArrayView>
#include <QString>

class CZipFileHeader;
class CZipString;

QString HCZipDecodeText(QByteArrayView bytes);

// The bytes an entry's name is read from: the Info-ZIP Unicode path that
// describes the stored name (other tools write one beside a name in a DOS or
// Windows code page), else the stored name; a backslash reads as "/". The
// view is into the header or `holder`.
QByteArrayView HCZipEntryNameBytes(const CZipFileHeader& header, CZipString& holder);
// The same, decoded.
QString HCZipEntryName(const CZipFileHeader& header);
