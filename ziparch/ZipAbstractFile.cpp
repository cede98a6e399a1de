/*
 * Supplies the default Open, which ignores its arguments and reports success.
 */
#include "ZipAbstractFile.h"

bool CZipAbstractFile::Open(const char*, unsigned int, bool)
{
    return true;
}

CZipAbstractFile::~CZipAbstractFile() = default;
