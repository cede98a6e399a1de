#pragma once
// Reads a file that an engine run wrote below a folder of ours, never
// through a link and never outside the folder, at most `limit` bytes.

#include <QByteArray>
#include <QString>

bool HCRarReadInside(const QString& root, const QString& relativePath, qsizetype limit, QByteArray* data);
