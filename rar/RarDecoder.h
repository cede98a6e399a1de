#pragma once
// Decodes the entries of a set: libarchive for RAR 5 and for what it reads right of
// RAR 2.9-4, libunarr for solid RAR 4, RAR 2.0 and what libarchive gets wrong. Both
// read the set rewritten as one plain archive (RarPlain), never the volumes.

#include "RarPlain.h"
#include "RarRun.h"
#include "RarSet.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace rar {

class Decoder {
public:
    enum class Result { Ok, Damaged, WrongPassword, Unsupported, WriteFailed };

    // scratch: a folder for the joined copy libunarr may need (-1: the system's).
    Decoder(RarRun& run, const SetScan& scan, int scratch);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Decodes entry index into fd (-1: nowhere), each block reported to the run, and
    // checks it against its header. password: for an encrypted entry.
    Result Decode(std::size_t index, int fd, const std::string& password, std::string* detail);
    // The data of a RAR 4 link: its target.
    Result ReadAll(std::size_t index, const std::string& password, std::string* data, std::string* detail);

    struct Sink;
    class Libarchive;
    class Unarr;

private:
    Result Run(std::size_t index, Sink& sink, const std::string& password, std::string* detail);
    bool UseUnarr(const SetEntry& entry) const;
    // Stored data of one part, not encrypted, outside a solid stream: the file as
    // it is, read from its volume without a decoder.
    bool StoredAlone(const SetEntry& entry) const;
    Result ReadStored(const RarPart& part, Sink& sink);
    // The set is one volume that libunarr can read as it is, entries and all.
    bool OnePlainFile();
    bool FirstSolidFileDecodes(const std::string& password);
    RarPartKey KeysFor(const std::string& password);

    RarRun& m_run;
    const SetScan& m_scan;
    int m_scratch;
    std::unique_ptr<Libarchive> m_libarchive;
    std::unique_ptr<Unarr> m_unarr;
    std::optional<bool> m_onePlainFile;
    std::unique_ptr<char[]> m_storedBuffer;
};

}  // namespace rar
