// Feeds arbitrary bytes to the header reader and to what a listing builds from its
// headers: attribute texts, times, names, and the in-memory image of a comment.

#include "RarComment.h"
#include "RarDestination.h"
#include "RarHeaders.h"
#include "SenseHeader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    rar::RarMemoryInput input(data, size);
    rar::RarHeaderReader reader(input);
    if (!reader.IsArchive())
        return 0;
    rar::RarHeader header;
    for (int i = 0; i < 100000 && reader.Next(header) == rar::RarHeaderReader::Status::Ok; ++i) {
        bool folder = false;
        (void)rar::RarAttributeText(header.hostOS, header.attributes, &folder);
        (void)header.mtime.GetUnix();
        (void)header.ctime.GetUnix();
        (void)rar::ConvertPath(header.name);
        if (header.kind == rar::RarHeader::Kind::Service && header.raw.size() >= 8 &&
            header.packedSize <= 4096 && header.dataOffset + header.packedSize <= size) {
            std::string packed(reinterpret_cast<const char*>(data + header.dataOffset), std::size_t(header.packedSize));
            (void)rar::BuildCommentArchive(reader.Format(), header, packed);
        }
        if (header.kind == rar::RarHeader::Kind::End)
            break;
    }
    return 0;
}
