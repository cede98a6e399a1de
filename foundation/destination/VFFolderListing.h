#pragma once
// The items of a folder held open, read in one go: the listing is closed
// before the caller changes anything there, and it holds no descriptor
// while the caller goes deeper.

#include <string>
#include <vector>

struct VFListedItem {
    std::string name;
    unsigned char type;  // the listing's DT_ type; DT_UNKNOWN where it gave none
};

// "." and ".." left out; empty where the folder cannot be read.
std::vector<VFListedItem> VFListFolder(int folder);
