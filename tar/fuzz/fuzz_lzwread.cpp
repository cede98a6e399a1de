// Expands any bytes as a .Z stream, in reads of varying size.

#include "Lzw.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept between calls, so that one temporary file serves every input of the process.
    static std::string path;
    if (path.empty()) {
        char pattern[] = "/tmp/fuzz-lzw-XXXXXX";
        int fd = mkstemp(pattern);
        if (fd == -1)
            std::abort();
        close(fd);
        path = pattern;
    }
    if (size < 1)
        return 0;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    lzw_context* c = lzwopen(path.c_str());
    if (!c)
        return 0;
    // The first byte sets the read size, from 1 byte (0) to 24736 (255 * 97 + 1); the added 1
    // keeps the buffer from being empty.
    std::vector<char> buffer(std::size_t(data[0]) * 97 + 1);
    std::size_t total = 0;
    long n;
    while ((n = lzwread(c, buffer.data(), buffer.size())) > 0) {
        total += std::size_t(n);
        // A small input can expand enormously, so reading stops once past 64 MiB.
        if (total > (std::size_t(64) << 20))
            break;
    }
    lzwrelease(c);
    return 0;
}
