/*
 * Writes a copy of an image in which the edited volumes are replaced and all else is read from the
 * source image. The source is first checked against the layout recorded in the working copy; then
 * each edited folder is built into a scratch hybrid, whose HFS+ partition becomes a patch at the
 * old volume's place. PatchedDisk joins the source and the patches into one disk, which writeRaw
 * reads from. The patches only borrow the rebuilt volumes, so these must live until that write is
 * over.
 */
#include "InPlaceWriter.h"

#include "DiskSource.h"
#include "FileUtil.h"
#include "HybridBuilder.h"
#include "ImageError.h"
#include "ImageOpener.h"
#include "ImageVolumes.h"
#include "SparseImage.h"
#include "UdifWriter.h"
#include "VolumeProbe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace diskimage {

namespace {

// A disk with some of its ranges replaced: each by a volume's bytes, then
// zeros up to the range's end.
class PatchedDisk : public DiskSource {
public:
    // Patches must not overlap, as pieceAt takes the first one that covers an offset.
    struct Patch {
        uint64_t offset = 0;
        uint64_t length = 0;
        DiskSource* bytes = nullptr;  // at most `length` long
    };

    PatchedDisk(DiskSource& base, std::vector<Patch> patches) : m_base(base), m_patches(std::move(patches))
    {
        std::sort(m_patches.begin(), m_patches.end(), [](const Patch& a, const Patch& b) { return a.offset < b.offset; });
    }
    uint64_t size() const override { return m_base.size(); }

    void read(uint64_t offset, void* buffer, std::size_t length) override
    {
        auto* out = static_cast<char*>(buffer);
        while (length > 0) {
            // A piece is at least one byte long while `length` is above zero, so the loop moves on
            // each time.
            const Piece piece = pieceAt(offset, length);
            if (!piece.patch)
                m_base.read(offset, out, piece.length);
            else if (piece.inBytes)
                piece.patch->bytes->read(offset - piece.patch->offset, out, piece.length);
            else
                std::memset(out, 0, piece.length);
            out += piece.length;
            offset += piece.length;
            length -= piece.length;
        }
    }

    // Lets a caller skip zeros without reading them. The answer stops at the end of one piece, so
    // a longer run may take several calls.
    uint64_t knownZeroRun(uint64_t offset, uint64_t limit) override
    {
        if (offset >= size() || limit == 0)
            return 0;
        const Piece piece = pieceAt(offset, std::min(limit, size() - offset));
        if (!piece.patch)
            return m_base.knownZeroRun(offset, piece.length);
        if (piece.inBytes)
            return piece.patch->bytes->knownZeroRun(offset - piece.patch->offset, piece.length);
        return piece.length;
    }

private:
    // The longest run from `offset` that one source gives: the base disk,
    // a volume's bytes, or the zeros after them.
    struct Piece {
        const Patch* patch = nullptr;
        bool inBytes = false;
        uint64_t length = 0;
    };
    // Relies on the patches being sorted: the first one that starts after `offset` ends the base's
    // run. With a patch at 1000 of length 500 holding 300 bytes, offset 900 gives 100 bytes of the
    // base, 1000 gives 300 of the volume, 1300 gives 200 zeros, and 1500 is the base again.
    Piece pieceAt(uint64_t offset, uint64_t most) const
    {
        for (const Patch& p : m_patches) {
            if (offset < p.offset)
                return {nullptr, false, std::min(most, p.offset - offset)};
            // Subtracting avoids the overflow that p.offset + p.length could bring; the test above
            // ensures that offset is not below p.offset.
            if (offset - p.offset < p.length) {
                const uint64_t into = offset - p.offset;
                const uint64_t stored = p.bytes->size();
                if (into < stored)
                    return {&p, true, std::min(most, stored - into)};
                return {&p, false, std::min(most, p.length - into)};
            }
        }
        return {nullptr, false, most};
    }

    DiskSource& m_base;
    std::vector<Patch> m_patches;
};

// The image still holds the volumes the working copy was made from, where it says.
void checkSourceUnchanged(const SparseImage::InPlace& inPlace, DiskSource& disk)
{
    const std::string stale = lastComponent(inPlace.sourceImage) + " no longer holds the volumes its working copy was made from";
    if (disk.size() != inPlace.diskBytes)
        throw ImageError(stale);
    // The shown volumes point into this layout, so it has to outlive them.
    const DiskLayout layout = probeDisk(disk);
    const std::vector<ShownVolume> shown = shownVolumes(layout);
    if (writeBackPlan(layout).how != WriteBack::InPlace || shown.size() != inPlace.volumes.size())
        throw ImageError(stale);
    // Compared index by index, so the recorded volumes must be in disk order, as shownVolumes
    // gives them.
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i].volume->offset != inPlace.volumes[i].offset || shown[i].volume->length != inPlace.volumes[i].length)
            throw ImageError(stale);
}

// A rebuilt volume: the HFS+ partition of a hybrid built from the folder,
// which is a volume of its own (its blocks count from its start).
struct Rebuilt {
    // Declared before the slice that reads from it, so it is destroyed after it.
    std::unique_ptr<RawFileSource> file;
    std::unique_ptr<SliceSource> volume;
};

Rebuilt rebuildVolume(const std::string& folder, const SparseImage::Volume& volume, const std::string& scratch)
{
    HybridOptions options;
    options.hfs = true;
    options.volumeName = volume.name;
    // makeHybrid refuses an existing output, so each call needs a scratch path of its own.
    makeHybrid(folder, scratch, options);
    Rebuilt rebuilt;
    rebuilt.file = std::make_unique<RawFileSource>(scratch);
    for (const FoundVolume& v : probeDisk(*rebuilt.file).volumes)
        if (v.partitionHint == "Apple_HFS" && !v.fileSystems.empty() && v.fileSystems.front() == "HFS+")
            rebuilt.volume = std::make_unique<SliceSource>(*rebuilt.file, v.offset, v.length);
    if (!rebuilt.volume)
        throw ImageError("no HFS+ volume was built from " + lastComponent(folder));
    // PatchedDisk depends on this check: a volume longer than its partition would run over the
    // bytes that follow. A shorter one is fine, as the rest reads as zeros.
    if (rebuilt.volume->size() > volume.length)
        throw ImageError("the volume \"" + volume.name + "\" needs " + std::to_string(rebuilt.volume->size())
                         + " bytes, but its partition holds only " + std::to_string(volume.length));
    return rebuilt;
}

}  // namespace

void writeInPlace(const SparseImage& working, const std::vector<std::string>& editedFolders,
                  const std::optional<std::string>& password, const std::string& outputPath)
{
    if (!working.inPlace())
        throw ImageError(lastComponent(working.path()) + " is not written back in place");
    const SparseImage::InPlace& inPlace = *working.inPlace();
    OpenedImage source = openImage(inPlace.sourceImage, password);
    checkSourceUnchanged(inPlace, *source.disk);
    std::vector<const SparseImage::Volume*> edited;
    for (const std::string& folder : editedFolders) {
        const auto it = std::find_if(inPlace.volumes.begin(), inPlace.volumes.end(), [&](const SparseImage::Volume& v) {
            // Both sides are made absolute, so a folder given by a relative path can still match.
            return absolutePath(working.path() + "/" + v.folder) == absolutePath(folder);
        });
        if (it == inPlace.volumes.end())
            throw ImageError(folder + " is no volume of " + lastComponent(working.path()));
        // A folder named twice must give one patch, not two over the same range.
        if (std::find(edited.begin(), edited.end(), &*it) == edited.end())
            edited.push_back(&*it);
    }
    const std::string scratch = makeUniqueFolder(parentFolder(absolutePath(outputPath)) + "/.makehybrid-XXXXXX");
    try {
        std::vector<Rebuilt> rebuilt;
        std::vector<PatchedDisk::Patch> patches;
        for (const SparseImage::Volume* v : edited) {
            rebuilt.push_back(rebuildVolume(working.path() + "/" + v->folder, *v,
                                            scratch + "/" + std::to_string(rebuilt.size())));
            // The pointer stays good when `rebuilt` grows, because moving a Rebuilt moves its
            // unique_ptr and not the SliceSource.
            patches.push_back({v->offset, v->length, rebuilt.back().volume.get()});
        }
        PatchedDisk disk(*source.disk, std::move(patches));
        writeRaw(disk, outputPath);
    } catch (...) {
        removeTree(scratch);
        throw;
    }
    // By now the try block has ended and closed the scratch images that its objects held.
    removeTree(scratch);
}

}  // namespace diskimage
