#pragma once
// The families an extraction test runs through alike, and one open document
// of each whose worker runs a test's hook every time it looks whether to
// stop.

#include "HCDmgDiskModel.h"
#include "models_DmgSupport.h"
#include "models_ExtractSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <functional>
#include <memory>

namespace halcyon::test::extracting {

enum class Family { Zip, Tar, StuffIt, Rar, IsoImage, WorkingImage };

inline bool isImage(Family family)
{
    return family == Family::IsoImage || family == Family::WorkingImage;
}

// Opens the archive of the family; null (the test failed) where it cannot.
// `poll` runs on the worker until the test clears the hook it is given.
inline std::unique_ptr<HCDocument> openHooked(Family family, const QString& archive, const std::function<void()>* poll,
                                              HCModelDocument::NameClash policy = HCModelDocument::NameClash::Ask)
{
    if (isImage(family)) {
        auto dmg = std::make_unique<DmgDocument>();
        dmg->preference = family == Family::IsoImage ? HCOpenReadOnlyTag : HCOpenReadWriteTag;
        dmg->cancelsWhen = [poll] {
            if (*poll && QThread::currentThread() != QCoreApplication::instance()->thread())
                (*poll)();
            return false;
        };
        if (!dmg->open(archive, family == Family::IsoImage ? HCIsoDiskImageType : HCDiskImageType)) {
            ADD_FAILURE() << dmg->failures.join(' ').toStdString();
            return nullptr;
        }
        return dmg;
    }
    auto quiet = std::make_unique<HookedDocument>();
    quiet->policy = policy;
    quiet->onWorkerPoll = [poll] {
        if (*poll)
            (*poll)();
    };
    const QString type = family == Family::Zip   ? HCZipArchiveType
                         : family == Family::Tar ? HCTarArchiveType
                         : family == Family::Rar ? HCRarArchiveType
                                                 : HCStuffItArchiveType;
    if (!quiet->open(archive, type)) {
        ADD_FAILURE() << "cannot open " << archive.toStdString();
        return nullptr;
    }
    return quiet;
}

}  // namespace halcyon::test::extracting
