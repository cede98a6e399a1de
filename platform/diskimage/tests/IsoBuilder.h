#pragma once
// Writes small ISO 9660 volumes in memory, with Rock Ridge entries when
// asked, so that tests can build the records no peer tool writes: folders
// that point back at their parents, data beyond the image, names no file
// here can carry, files in several extents.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace isobuild {

struct Node {
    std::string name;  // the ISO name; also the Rock Ridge name unless rockName is set
    bool folder = false;
    std::string data;
    std::vector<Node> children;
    std::optional<std::string> rockName;  // empty: no "NM" entry in the record
    uint32_t mode = 0;       // Rock Ridge mode with its type bits; 0: 0755 folders, 0644 files
    std::string linkTarget;  // a symbolic link's target, one "SL" component per name
    // Hostile knobs: the record points at the root folder's records, or at
    // these sectors and bytes; the data is split into two extents, or read
    // again by several.
    bool pointsAtRoot = false;
    std::optional<uint32_t> sector;
    std::optional<uint32_t> length;
    bool twoExtents = false;
    // More than one: the file's data given again by that many pieces.
    uint32_t extentCopies = 1;
    // The file's records as they are, one (sector, length) each, all but
    // the last marked as going on; `data` is then not written.
    std::vector<std::pair<uint32_t, uint32_t>> extents;
    // The last of `extents` is marked as going on too, as if one were lost.
    bool lastExtentGoesOn = false;
    // Recorded in interleaved mode: units of this many sectors, this many
    // sectors apart.
    uint8_t interleaveUnit = 0;
    uint8_t interleaveGap = 0;
    // The record's name length says more than the record holds.
    bool nameOverrunsRecord = false;
    // Rock Ridge entries written as they are after the usual ones.
    std::string systemUse;
};

Node file(const std::string& name, const std::string& data);
Node folder(const std::string& name, std::vector<Node> children);

// The volume's bytes: system area, primary descriptor, terminator, then
// folders and data in 2048-byte sectors, then the sectors of `tail` (each
// padded to a sector), which start at build(root, rockRidge).size() / 2048.
std::string build(const Node& root, bool rockRidge, const std::string& volumeName = "TEST",
                  const std::vector<std::string>& tail = {});
// A Rock Ridge entry: signature, length, version 1, body.
std::string entry(const char* signature, const std::string& body);
// A continuation entry ("CE") for `length` bytes at `offset` into `sector`.
std::string continuation(uint32_t sector, uint32_t offset, uint32_t length);

}  // namespace isobuild
