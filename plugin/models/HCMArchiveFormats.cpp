// The formats the plug-in's jobs read besides ZIP, and those it writes: the
// application's models of each, serving the job document.
#include "HCMArchiveFormats.h"

#include "HCDmgDiskModel.h"
#include "HCDmgTreeModel.h"
#include "HCDocument.h"
#include "HCMDocument.h"
#include "HCRarDiskModel.h"
#include "HCRarTreeModel.h"
#include "HCSitDiskModel.h"
#include "HCSitTreeModel.h"
#include "HCTarDiskModel.h"
#include "HCTarTreeModel.h"

namespace {
// Builds both models on the same document. The registrations below differ only in the pair of
// classes they name and in the type lists they pass.
template <typename Tree, typename Disk>
hcm::HCDocument::Models modelsOf(hcm::HCDocument* document)
{
    hcm::HCDocument::Models models;
    models.treeModel = std::make_unique<Tree>(document);
    models.diskModel = std::make_unique<Disk>(document);
    return models;
}
}  // namespace

// The lambdas build models only when called with a document; nothing is built while registering.
void HCMRegisterArchiveFormats()
{
    const QStringList tarTypes{HCTarArchiveType, HCGzipCompressedFileType, HCBzip2CompressedFileType,
                               HCUnixCompressedFileType};
    // The same list is passed twice because each of these types is both read and written.
    hcm::HCDocument::registerModels(tarTypes, tarTypes, [](hcm::HCDocument* document, const QString& type, bool) {
        hcm::HCDocument::Models models = modelsOf<HCTarTreeModel, HCTarDiskModel>(document);
        // One disk model class serves all four types, so it has to be told which one this document
        // has. The other factories ignore the type.
        models.diskModel->setKind(type);
        return models;
    });
    // The empty second list means RAR is read but not written.
    hcm::HCDocument::registerModels({HCRarArchiveType, HCComicBookRarArchiveType}, {},
                                    [](hcm::HCDocument* document, const QString&, bool) {
                                        return modelsOf<HCRarTreeModel, HCRarDiskModel>(document);
                                    });
    // Read only as well, hence the empty list of written types.
    hcm::HCDocument::registerModels({HCStuffItArchiveType}, {}, [](hcm::HCDocument* document, const QString&, bool) {
        return modelsOf<HCSitTreeModel, HCSitDiskModel>(document);
    });
    // Make Image writes the two kinds of its menu: "DMG Disk Image" and
    // "ISO Disk Image".
    hcm::HCDocument::registerModels({HCDiskImageType, HCDiskImageSegmentType, HCMasterImageType, HCIsoDiskImageType},
                                    {HCDiskImageType, HCIsoDiskImageType}, [](hcm::HCDocument* document, const QString&, bool) {
                                        // All four image types share this pair, though only two of
                                        // them are in the written list.
                                        return modelsOf<HCDmgTreeModel, HCDmgDiskModel>(document);
                                    });
}
