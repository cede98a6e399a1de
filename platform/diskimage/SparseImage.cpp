/*
 * Creates, opens and updates working images, each a folder with a property list and a volume
 * folder in it. create() makes both and writes the list through writeInfo(); open() parses the
 * list and checks its names, sizes and folders before it returns an object. The keys written by
 * writeInfo() and inPlaceInfo() are the ones open() and readInPlace() look up, so the two sides
 * have to change together. Refused input and failed steps are reported as ImageError, and disk
 * sizes are counted in sectors of 512 bytes.
 */
#include "SparseImage.h"

#include "FileUtil.h"
#include "ImageError.h"
#include "PropertyList.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

namespace diskimage {

// Applying this to its own result changes nothing, and open() relies on that to recognize an
// acceptable name. NUL bytes go before the comparisons, so a reserved name cannot hide behind one.
std::string safeVolumeName(const std::string& name)
{
    constexpr const char* kInfoFile = SparseImage::kInfoFile;
    std::string n = name;
    for (char& c : n)
        if (c == '/')
            c = ':';
    n.erase(std::remove(n.begin(), n.end(), '\0'), n.end());
    // The attachment folder's and the working image's own files sit beside
    // the volume folder.
    if (n.empty() || n == "." || n == ".." || n == ".owner" || n == ".volume" || n == ".creation-dates"
        || n == kInfoFile || n.rfind(".halcyon-", 0) == 0)
        return "untitled";
    return n;
}

// Rounds up to whole sectors: "1000" gives (1000 + 511) / 512 = 2, and "100k" gives 102400 bytes,
// or 200 sectors.
uint64_t parseSizeToSectors(const std::string& text)
{
    char* end = nullptr;
    // strtoull reports overflow only through errno and does not reset it on success, so an older
    // ERANGE would be mistaken for one.
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps the number round to a huge one, hence the test of
    // the first character.
    if (text.empty() || end == text.c_str() || errno == ERANGE || text[0] == '-')
        throw ImageError("invalid size " + text);
    const std::string unit = end;
    unsigned long long multiplier = 0;
    if (unit.empty() || unit == "b") multiplier = 1;
    else if (unit == "s") multiplier = 512;
    else if (unit == "k") multiplier = 1ULL << 10;
    else if (unit == "m") multiplier = 1ULL << 20;
    else if (unit == "g") multiplier = 1ULL << 30;
    else if (unit == "t") multiplier = 1ULL << 40;
    else throw ImageError("invalid size " + text);
    // Dividing the limit avoids overflow in the check itself. Up to 2^62 bytes pass, which leaves
    // room for the 511 added below; with "t" that is 4194304.
    if (n > (1ULL << 62) / multiplier)
        throw ImageError("invalid size " + text);
    return (n * multiplier + 511) / 512;
}

std::string SparseImage::pathFor(const std::string& path)
{
    const std::string ext = kExtension;
    // The path has to be longer than the extension, so a bare ".sparseimage" still gets one
    // appended.
    if (path.size() > ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0)
        return path;
    return path + ext;
}

bool SparseImage::isSparseImage(const std::string& path)
{
    return isDirectory(path) && pathExists(path + "/" + kInfoFile);
}

namespace {

constexpr int64_t kMaxOffset = INT64_MAX;

// Builds the "in-place" entry that readInPlace() reads back. Property list integers are signed,
// hence the casts.
PlistValue inPlaceInfo(const SparseImage::InPlace& inPlace)
{
    PlistArray volumes;
    for (const SparseImage::Volume& v : inPlace.volumes) {
        PlistDict volume;
        volume.emplace_back("folder", v.folder);
        volume.emplace_back("name", v.name);
        volume.emplace_back("offset", int64_t(v.offset));
        volume.emplace_back("length", int64_t(v.length));
        volumes.push_back(std::move(volume));
    }
    PlistDict info;
    info.emplace_back("source-image", inPlace.sourceImage);
    info.emplace_back("disk-bytes", int64_t(inPlace.diskBytes));
    info.emplace_back("volumes", std::move(volumes));
    return info;
}

// Null when the key is absent or holds another type. The string belongs to the tree and is valid
// only as long as that is.
const std::string* stringAt(const PlistValue& dict, const char* key)
{
    const PlistValue* v = dict.find(key);
    return v && v->isString() ? &v->string() : nullptr;
}

// False where the key holds no size.
bool sizeAt(const PlistValue& dict, const char* key, uint64_t* size)
{
    const PlistValue* v = dict.isDict() ? dict.find(key) : nullptr;
    // Negative numbers are refused before the conversion to unsigned would make them huge. On
    // failure *size keeps its old value.
    if (!v || !v->isInteger() || v->integer() < 0 || v->integer() > kMaxOffset)
        return false;
    *size = uint64_t(v->integer());
    return true;
}

// A relative path that stays below the working image.
bool insideImage(const std::string& folder)
{
    // Checks the path one component at a time: "a/b" passes, while "", "/a", "a//b", "a/" and
    // "a/../b" fail on an empty or dotted part.
    std::size_t start = 0;
    while (true) {
        const std::size_t end = folder.find('/', start);
        const std::string part = folder.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// Every volume a folder of the image's own, each within the disk.
SparseImage::InPlace readInPlace(const PlistValue& info, const std::string& imagePath)
{
    SparseImage::InPlace inPlace;
    const std::string* source = info.isDict() ? stringAt(info, "source-image") : nullptr;
    const PlistValue* volumes = info.isDict() ? info.find("volumes") : nullptr;
    // Each field is required, and so is at least one volume: an entry that is present but
    // incomplete makes the whole image unreadable.
    if (!source || !sizeAt(info, "disk-bytes", &inPlace.diskBytes) || !volumes || !volumes->isArray()
        || volumes->array().empty())
        throw ImageError("image not recognized");
    inPlace.sourceImage = *source;
    for (const PlistValue& v : volumes->array()) {
        SparseImage::Volume volume;
        const std::string* folder = v.isDict() ? stringAt(v, "folder") : nullptr;
        const std::string* name = v.isDict() ? stringAt(v, "name") : nullptr;
        // The offset is compared first so that the subtraction cannot wrap. On a disk of 1000
        // bytes, offset 600 allows length 400 but not 401. The folder's text is checked before it
        // becomes part of a path on disk.
        if (!folder || !name || !sizeAt(v, "offset", &volume.offset) || !sizeAt(v, "length", &volume.length)
            || volume.offset > inPlace.diskBytes || volume.length > inPlace.diskBytes - volume.offset
            || !insideImage(*folder) || !isDirectory(imagePath + "/" + *folder))
            throw ImageError("image not recognized");
        volume.folder = *folder;
        volume.name = *name;
        inPlace.volumes.push_back(std::move(volume));
    }
    return inPlace;
}

}  // namespace

// Writes the list anew from its arguments and keeps nothing of an earlier one: notes or in-place
// data left at their defaults disappear from the file.
void SparseImage::writeInfo(const std::string& folder, const std::string& volumeName, uint64_t sectors,
                            const WorkingCopyNotes& notes, const std::optional<InPlace>& inPlace)
{
    PlistDict info;
    info.emplace_back("volume-name", volumeName);
    info.emplace_back("file-system", "HFS+");
    info.emplace_back("sectors", int64_t(sectors));
    // Optional keys are written only when they have something to say; open() takes a missing one
    // for the default.
    if (!notes.skipped.empty()) {
        PlistArray items;
        for (const std::string& s : notes.skipped)
            items.emplace_back(s);
        info.emplace_back("skipped-items", std::move(items));
    }
    if (notes.uncheckedBytes > 0)
        info.emplace_back("unchecked-bytes", int64_t(std::min<uint64_t>(notes.uncheckedBytes, INT64_MAX)));
    if (notes.damaged)
        info.emplace_back("damaged", true);
    // Stored the other way round: checksumsFail becomes "checksums-match" false, and true is not
    // written at all.
    if (notes.checksumsFail)
        info.emplace_back("checksums-match", false);
    if (inPlace)
        info.emplace_back("in-place", inPlaceInfo(*inPlace));
    writeWholeFile(folder + "/" + kInfoFile, writePlist(info));
}

SparseImage SparseImage::create(const std::string& path, const std::string& volumeName, uint64_t sectors, bool overwrite)
{
    const std::string target = pathFor(path);
    if (pathExists(target)) {
        if (!overwrite)
            throw ImageError("File exists");
        if (!removeTree(target))
            throw ImageError(lastComponent(target) + " cannot be replaced");
    }
    SparseImage image;
    image.m_path = target;
    image.m_volumeName = safeVolumeName(volumeName);
    image.m_sectors = sectors;
    // mkdir makes one level only, so the parent must exist. Mode 0700 keeps other users out of
    // everything below, even though the volume folder itself gets 0755.
    if (::mkdir(target.c_str(), 0700) != 0)
        throw ImageError(errno == ENOSPC ? std::string(kNotEnoughSpace) : lastComponent(target) + ": " + std::strerror(errno));
    // open() refuses a folder without its list or volume folder, so a half-made one is removed
    // before the exception goes on.
    try {
        makeFolders(image.volumeFolder(), 0755);
        writeInfo(target, image.m_volumeName, sectors);
    } catch (...) {
        removeTree(target);
        throw;
    }
    return image;
}

SparseImage SparseImage::open(const std::string& path)
{
    if (!isSparseImage(path))
        throw ImageError("image not recognized");
    const PlistValue info = parsePlist(readWholeFile(path + "/" + kInfoFile, 64 << 20));
    // find() returns null for a root that is not a dictionary, so that case ends in the same error
    // as a missing key.
    const PlistValue* name = info.find("volume-name");
    const PlistValue* sectors = info.find("sectors");
    // The name becomes a path component in volumeFolder(). Demanding that safeVolumeName() leaves
    // it unchanged refuses names such as ".." or "a/b".
    if (!name || !name->isString() || !sectors || !sectors->isInteger() || sectors->integer() < 0
        || safeVolumeName(name->string()) != name->string())
        throw ImageError("image not recognized");
    SparseImage image;
    image.m_path = path;
    image.m_volumeName = name->string();
    image.m_sectors = uint64_t(sectors->integer());
    WorkingCopyNotes& notes = image.m_notes;
    // The notes are read leniently: a value of the wrong type is passed over and the default
    // stays.
    if (const PlistValue* skipped = info.find("skipped-items"); skipped && skipped->isArray())
        for (const PlistValue& item : skipped->array())
            if (item.isString())
                notes.skipped.push_back(item.string());
    if (const PlistValue* unchecked = info.find("unchecked-bytes"); unchecked && unchecked->isInteger() && unchecked->integer() > 0)
        notes.uncheckedBytes = uint64_t(unchecked->integer());
    const PlistValue* damaged = info.find("damaged");
    notes.damaged = damaged && damaged->isBool() && damaged->boolean();
    const PlistValue* matched = info.find("checksums-match");
    // Only an explicit false counts as failed checksums; a missing key does not.
    notes.checksumsFail = matched && matched->isBool() && !matched->boolean();
    if (!isDirectory(image.volumeFolder()))
        throw ImageError("image not recognized");
    // Unlike the notes, this entry is strict: once present it must be valid, or readInPlace()
    // throws.
    if (const PlistValue* inPlace = info.find("in-place"))
        image.m_inPlace = readInPlace(*inPlace, path);
    return image;
}

uint64_t SparseImage::usedSectors() const
{
    return measureTree(volumeFolder()).rounded / 512;
}

bool SparseImage::skippedOnlyUnreadable() const
{
    // all_of is true for an empty list, so the case with nothing skipped needs its own test.
    return !m_notes.skipped.empty()
           && std::all_of(m_notes.skipped.begin(), m_notes.skipped.end(),
                          [](const std::string& item) { return tellsOfDamagedImage(item); });
}

void SparseImage::setSectors(uint64_t sectors)
{
    // The notes and the in-place data are passed along because writeInfo() would drop them
    // otherwise. The member changes last, so it keeps the old count if writing throws.
    writeInfo(m_path, m_volumeName, sectors, m_notes, m_inPlace);
    m_sectors = sectors;
}

}  // namespace diskimage
