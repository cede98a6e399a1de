#pragma once
// Permissions as the views show them: nine letters, owner, group and others,
// each "r", "w", "x" or "-". No file-type letter; the set-id and sticky bits
// are left out.

#include <QString>

QString HCStringForMode(unsigned int mode);
