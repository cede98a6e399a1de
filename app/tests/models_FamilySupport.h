#pragma once
// The families an extraction test runs through alike, and one open document
// of each whose worker runs a test's hook every time it looks whether to
// stop.

#include "HCDmgDiskModel.h"
#include "models_DmgSupport.h"
#include "models_ExtractSupport.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

namespace halcyon::test::extracting {

enum class Family { Zip, Tar, StuffIt, Rar, IsoImage, WorkingImage };

inline bool isImage(Family family)
{
    return family == Family::IsoImage || family == Family::WorkingImage;
}

// A family's name as test names take it.
inline const char* familyName(Family family)
{
    switch (family) {
    case Family::Zip: return "ZIP";
    case Family::Tar: return "tar";
    case Family::StuffIt: return "StuffIt";
    case Family::Rar: return "RAR";
    case Family::IsoImage: return "ISOImage";
    case Family::WorkingImage: return "ReadWriteImage";
    }
    return "";
}

// The name of the i-th of the many small files the tests' archives hold.
inline QString flatName(int i)
{
    return QString::asprintf("f%03d.txt", i);
}

// An image of the folder `source`, an ISO 9660 one or a compressed one the
// model opens for writing, at `base` with the family's suffix.
inline QString imageOf(Family family, const QString& source, const QString& base)
{
    if (family == Family::IsoImage) {
        const QString image = base + ".iso";
        EXPECT_EQ(runCommand({"genisoimage", "-quiet", "-R", "-o", image.toStdString(), source.toStdString()}).status,
                  0);
        return image;
    }
    return makeImage(source, "UDZO", base + ".dmg");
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
