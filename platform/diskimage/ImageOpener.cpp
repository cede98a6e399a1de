/*
 * Peels an image from the outside in: the file, the decryption over it if there is any, then the
 * UDIF layer. Each layer reads through the one beneath, so UDIF is looked for in decrypted bytes.
 * What is not UDIF is taken as a raw disk, "UDTO".
 */
#include "ImageOpener.h"

#include "EncryptedContainer.h"
#include "FileUtil.h"
#include "ImageError.h"
#include "UdifImage.h"

namespace diskimage {

OpenedImage openImage(const std::string& path, const std::optional<std::string>& password)
{
    if (isDirectory(path))
        throw ImageError("image not recognized");
    OpenedImage image;
    auto file = std::make_shared<RawFileSource>(path);
    std::shared_ptr<DiskSource> container = file;
    if (EncryptedContainer::looksEncrypted(*file)) {
        image.encrypted = true;
        if (!password)
            throw ImageError(kAuthenticationError);
        auto encrypted = std::make_shared<EncryptedContainer>(file, *password);
        // A plain pointer that owns nothing; `container` keeps the object alive.
        image.encryption = encrypted.get();
        container = encrypted;
    }
    image.container = container;
    if (UdifImage::looksLikeUdif(*container)) {
        auto udif = std::make_shared<UdifImage>(container, absolutePath(path));
        image.format = udif->formatName();
        image.segments = udif->segmentPaths();
        image.licence = udif->hasLicence();
        image.licenceText = udif->licenceText();
        image.udif = udif.get();
        image.disk = udif;
        return image;
    }
    image.format = "UDTO";
    image.segments = {absolutePath(path)};
    image.disk = container;
    // Encrypted bytes differ from the disk's, so the path is left empty for them.
    if (!image.encrypted)
        image.rawPath = path;
    return image;
}

}  // namespace diskimage
