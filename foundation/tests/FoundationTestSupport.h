#pragma once
// File-system backends under which the metadata tests run: whatever the
// temporary folder's file system does, one without user attributes, and
// one that limits them to a block as ext4 does.

#include "ExtendedAttributes.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

struct BackendMode {
    const char* name;
    PosixXattrBackend::Limits limits;
};

inline const BackendMode kBackendModes[] = {
    {"ThisFileSystem", {}},
    {"NoUserAttributes", {false, -1}},
    {"AttributesUpTo4KiB", {true, 4096}},
};

inline std::string backendModeName(const ::testing::TestParamInfo<BackendMode>& info)
{
    return info.param.name;
}

inline QByteArray toBytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

inline QString toPath(const std::string& s)
{
    return QString::fromStdString(s);
}
