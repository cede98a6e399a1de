#pragma once
// Texts from RAR archives: UTF-8 where they are, else read byte for byte
// (Latin-1), so that no name is ever lost or merged with another.

#include <QByteArrayView>
#include <QString>

QString HCRarDecodeText(QByteArrayView text);
// An entry's name as the listing keys it: no leading "/" or "./", no
// trailing "/".
QString HCRarEntryKey(QString name);
