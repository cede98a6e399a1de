#pragma once
// The name a selected entry takes beside others of the same name in one
// destination: "a 2.txt", "a 3.txt", as files copied side by side are named.

#include <QSet>
#include <QString>

QString HCFreeName(const QString& name, const QSet<QString>& taken);
