// Extracting ZIP entries, with their Mac metadata, dates and passwords.
#include "HCZipDiskModel.h"

// Empty until ZIP extraction is built: extracts nothing.
void HCZipDiskModel::extractFiles(const HCExtractedNodes&) {}

// Empty until ZIP extraction is built.
void HCZipDiskModel::fixResForkAndTimeForFile(const QVariantList&) {}

// Empty until ZIP extraction is built.
void HCZipDiskModel::askPasswordForFile(const QString&) {}

// Empty until ZIP extraction is built.
void HCZipDiskModel::showPasswordInfo(const QString&) {}

void HCZipDiskModel::setPasswordDecision(int decision)
{
    m_passwordDecision = decision;
}
