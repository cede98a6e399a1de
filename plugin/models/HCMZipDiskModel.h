#pragma once
// The plug-in's ZIP disk model. Listing and extracting are the application's;
// archiving always makes a NEW archive (plain or split into volumes) in a
// hidden work folder beside the target, and moves it, every volume, into
// place under a base name that no volume clashes with ("photos 2.zip" with
// "photos 2.z01" ...). Nothing that exists is ever replaced. The application
// has a class of the same name; this one lives in the namespace hcm.

#include "HCZipDiskModel.h"

namespace hcm {

class HCZipDiskModel : public ::HCZipDiskModel {
    Q_OBJECT
public:
    explicit HCZipDiskModel(HCModelDocument* document);
    ~HCZipDiskModel() override;

    // Creates the work folder and the new archive in it. Throws CZipException.
    void openAndPreserveArchiveWithDeletedNodes(const QList<HCZipDeletedItem>& items) override;
    // Closes the archive and moves it into place; the job succeeds only
    // then. Throws CZipException; the work folder is then dropped.
    void commitEdit() override;
    // Moves every item of the work folder beside the target under a free
    // base name; answers the new archive's path. Throws CZipException.
    QString moveVolumesIntoPlace();

    // The move that claims a name without replacing anything; tests make it fail.
    using MoveFunction = int (*)(const char* from, const char* to);
    static MoveFunction& moveFunction();

    // Registers the ZIP family with the job document.
    static void registerModels();
};

}  // namespace hcm
