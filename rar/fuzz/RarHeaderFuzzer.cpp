// Feeds arbitrary bytes to the header reader and to everything a listing builds from it.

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
        if (header.kind == rar::RarHeader::Kind::End)
            break;
    }
    return 0;
}
