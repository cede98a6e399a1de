// The process's own memory figures, as /proc/self/status gives them.
#pragma once

#include <cstring>
#include <fstream>
#include <string>

// The value of a "Field:" line in KiB; 0 when there is none.
inline long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return 0;
}
