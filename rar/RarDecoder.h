#pragma once
// libarchive reading a whole volume set once, entry after entry, in step with the
// entries our header reader found. It decodes data and decides nothing else.

#include "RarExitCode.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <string>
#include <vector>

namespace rar {

class Decoder {
public:
    explicit Decoder(const std::vector<std::string>& volumes) : m_volumes(volumes) {}
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Positions at our entry number index, whose name libarchive's entry must carry.
    // False: libarchive can go no further, and Failure() says how to report it. After
    // libarchive gave up on an entry the set is read afresh for a later one, so that
    // one broken entry does not take the rest with it.
    bool SeekTo(std::size_t index, const std::string& name);
    archive* Archive() const { return m_archive; }
    archive_entry* CurrentEntry() const { return m_entry; }
    RarExitCode Failure() const { return m_failure; }
    // What a decoding error of the current entry is to be reported as: RarExitOpen for
    // what libarchive cannot do, RarExitCRC for damaged data.
    RarExitCode Classify();
    // libarchive can read no further. Entries before the one it stopped in stay beyond
    // reach until the set is read afresh.
    void Die(bool inHeader = false);

private:
    bool Start();

    const std::vector<std::string>& m_volumes;
    archive* m_archive = nullptr;
    archive_entry* m_entry = nullptr;
    std::size_t m_read = 0;
    bool m_dead = false;
    std::size_t m_deadAt = 0;
    bool m_entryBroken = false;
    RarExitCode m_failure = RarExitCRC;
};

}  // namespace rar
