#include "EncryptedContainer.h"

#include "ImageError.h"

namespace diskimage {

bool EncryptedContainer::looksEncrypted(DiskSource& file)
{
    return file.size() >= 8 && file.readString(0, 8) == "encrcdsa";
}

EncryptedContainer::EncryptedContainer(std::shared_ptr<DiskSource> file, const std::string&) : m_file(std::move(file))
{
    throw ImageError("encrypted images cannot be read on this system yet");
}

void EncryptedContainer::read(uint64_t, void*, std::size_t)
{
    throw ImageError("encrypted images cannot be read on this system yet");
}

}  // namespace diskimage
