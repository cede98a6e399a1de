#pragma once
// The open resource forks, newest last: the newest is the current resource
// file that enumerators go over.

#include "ResourceMap.h"

#include <QString>

#include <memory>

namespace ResourceFileChain {

qint16 open(const QString& path);
void close(qint16 reference);
// The parsed map of the current file, or of the file with that reference;
// nullptr when there is none or its fork is no resource file.
std::shared_ptr<const ResourceMap> currentMap();
std::shared_ptr<const ResourceMap> mapOf(qint16 reference);
std::shared_ptr<const ResourceMap> mapAtPath(const QString& path);

}  // namespace ResourceFileChain
