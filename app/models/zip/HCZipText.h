#pragma once
// Names and comments come out of the ZIP engine as bytes. They are read as
// UTF-8 when they are valid UTF-8, else in the DOS code page 437 that the
// ZIP format assumes for names without the UTF-8 flag.

#include <QByteArrayView>
#include <QString>

QString HCZipDecodeText(QByteArrayView bytes);
