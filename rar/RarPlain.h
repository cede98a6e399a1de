#pragma once
// Entries of a set rewritten as one plain archive for the decoders: one volume, no
// encryption, every part of a file joined, the headers our own. Only what decoding
// needs is kept; the entries are found by position, never by name.

#include "RarSet.h"
#include "RarStream.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rar {

// The keys of an encrypted part, or nothing when there are none to be had.
using RarPartKey = std::function<std::optional<RarCipherKey>(const RarHeader& part)>;

struct RarPlain {
    std::shared_ptr<RarStream> stream = std::make_shared<RarStream>();
    std::vector<std::size_t> entries;    // the set's entries it holds, in order
    std::vector<uint64_t> headerOffsets;  // where each one's header is in the stream
};

// The entries [from, to) of the set that have data to decode (no folders, nothing
// that starts or ends in a missing volume). Encrypted parts are decrypted with the
// keys given; an entry without keys is left out.
RarPlain BuildPlain(const SetScan& scan, std::size_t from, std::size_t to, const RarPartKey& keys);

// The data of one entry as a decoder must see it, and its size.
void AddPlainData(RarStream& stream, const SetScan& scan, const SetEntry& entry, const RarPartKey& keys, bool* ok);

}  // namespace rar
