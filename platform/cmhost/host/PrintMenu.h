#pragma once
// halcyon-cm --print-menu FILE...: the menu a file manager would get for
// the files, filled within the usual limits, as indented text. With
// `failed`, a bundle did not load: the notice item that says so ends it.

#include "PlugInBundle.h"

#include <QTextStream>

int printMenu(const QList<cm::LoadedPlugIn>& plugIns, const QStringList& paths, QTextStream& out, bool failed = false);
