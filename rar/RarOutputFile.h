#pragma once
// One output file of an extraction, as a make function of the destination makes it.

#include <cstdint>

namespace rar {

// A file written under a name that nothing may have yet (EEXIST otherwise), made with
// its mode already so that finishing it with the same mode changes none. It is only
// ever closed here: taking it back is the destination's.
class RarOutputFile {
public:
    RarOutputFile() = default;
    ~RarOutputFile();
    RarOutputFile(const RarOutputFile&) = delete;
    RarOutputFile& operator=(const RarOutputFile&) = delete;

    bool Create(int folder, const char* name, uint32_t mode);
    int Descriptor() const { return m_fd; }
    // Gives the file its mode and time and closes it; false with errno where the
    // system did not take all it was written.
    bool Finish(uint32_t mode, int64_t mtime);

private:
    int m_fd = -1;
    uint32_t m_mode = 0;  // the mode it was made with
};

}  // namespace rar
