#pragma once
// The permission text of a POSIX mode, as the list's attributes column shows
// it: nine letters, owner, group and others, each "r", "w", "x" or "-". Only
// the low nine bits count: no file-type letter, no set-id or sticky bits.

#include <QByteArrayView>
#include <QString>

#include <optional>

QString HCStringForMode(quint32 mode);

// The other way: the mode of exactly nine such letters, in their places;
// nothing for any other text.
std::optional<quint32> HCModeForString(QByteArrayView letters);
