// The HFS+ reader and the partition probe from hostile volumes: listing only,
// so nothing is written.

#include "DiskSource.h"
#include "HfsPlusReader.h"
#include "ImageError.h"
#include "VolumeProbe.h"

#include <cstring>

namespace {
class MemorySource : public diskimage::DiskSource {
public:
    explicit MemorySource(std::string bytes) : m_bytes(std::move(bytes)) {}
    uint64_t size() const override { return m_bytes.size(); }
    void read(uint64_t offset, void* buffer, std::size_t length) override
    {
        if (offset > m_bytes.size() || length > m_bytes.size() - offset)
            throw diskimage::ImageError("past the end");
        std::memcpy(buffer, m_bytes.data() + offset, length);
    }

private:
    std::string m_bytes;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemorySource source(std::string(reinterpret_cast<const char*>(data), size));
    try {
        diskimage::probeDisk(source);
    } catch (const diskimage::ImageError&) {
    }
    try {
        diskimage::HfsPlusReader reader(source);
        reader.listAll();
    } catch (const diskimage::ImageError&) {
    }
    return 0;
}
