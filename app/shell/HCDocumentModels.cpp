// Which models serve which document types. A format joins by adding its
// pair of model classes to the table below.
#include "HCDocument.h"

#include "HCDmgDiskModel.h"
#include "HCDmgTreeModel.h"
#include "HCDocumentFamily.h"
#include "HCRarDiskModel.h"
#include "HCRarTreeModel.h"
#include "HCSitDiskModel.h"
#include "HCSitTreeModel.h"
#include "HCTarDiskModel.h"
#include "HCTarTreeModel.h"
#include "HCZipDiskModel.h"
#include "HCZipTreeModel.h"

namespace {
// An entry is two plain function pointers and holds no state of its own; the document that the
// models work for arrives as the argument of each call.
struct ModelFactory {
    std::unique_ptr<HCTreeModel> (*makeTree)(HCDocument*);
    std::unique_ptr<HCDiskModel> (*makeDisk)(HCDocument*);
};

template <typename Tree, typename Disk> ModelFactory factory()
{
    // Lambdas without captures convert to the function pointers above. The return types are
    // spelled out because make_unique yields a pointer to the derived class, which would not match
    // the signature.
    return {[](HCDocument* d) -> std::unique_ptr<HCTreeModel> { return std::make_unique<Tree>(d); },
            [](HCDocument* d) -> std::unique_ptr<HCDiskModel> { return std::make_unique<Disk>(d); }};
}

// Null means that there are no models for the type. Any other result stays valid for the rest of
// the run, since the entries are function-local statics.
const ModelFactory* factoryForType(const QString& type)
{
    static const ModelFactory zip = factory<HCZipTreeModel, HCZipDiskModel>();
    static const ModelFactory rar = factory<HCRarTreeModel, HCRarDiskModel>();
    static const ModelFactory tar = factory<HCTarTreeModel, HCTarDiskModel>();
    static const ModelFactory stuffIt = factory<HCSitTreeModel, HCSitDiskModel>();
    static const ModelFactory diskImage = factory<HCDmgTreeModel, HCDmgDiskModel>();
    switch (HCDocumentFamilyForType(type)) {
    case HCDocumentFamily::Zip:
        return &zip;
    case HCDocumentFamily::Rar:
        return &rar;
    case HCDocumentFamily::Tar:
        return &tar;
    case HCDocumentFamily::StuffIt:
        return &stuffIt;
    case HCDocumentFamily::DiskImage:
        return &diskImage;
    default:
        return nullptr;
    }
}

// A new, empty archive can be made of these types only.
bool isCreatable(const QString& type)
{
    const HCDocumentFamily family = HCDocumentFamilyForType(type);
    // Of the zip family only HCZipArchiveType itself passes; makeModels still accepts the family's
    // other types when it is not saving.
    return type == HCZipArchiveType || family == HCDocumentFamily::Tar || family == HCDocumentFamily::DiskImage;
}
}  // namespace

bool HCDocument::canCreateType(const QString& type)
{
    return factoryForType(type) && isCreatable(type);
}

// A refused type returns false before either model is touched, so the current pair stays in place.
bool HCDocument::makeModels(const QString& type, bool forSaving)
{
    const ModelFactory* factory = factoryForType(type);
    if (!factory || (forSaving && !isCreatable(type)))
        return false;
    // The tree model first: the disk model may ask for it while it starts.
    m_treeModel = factory->makeTree(this);
    m_diskModel = factory->makeDisk(this);
    return true;
}

// Hands a disk model to the caller and leaves the document's own models alone; compressFiles uses
// it to work without a tree model.
std::unique_ptr<HCDiskModel> HCDocument::makeDiskModel(const QString& type)
{
    const ModelFactory* factory = factoryForType(type);
    return factory ? factory->makeDisk(this) : nullptr;
}
