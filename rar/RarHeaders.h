#pragma once
// Our own reader of RAR 1.5-4 and RAR 5 headers. It walks one volume header by
// header and seeks over the data, so memory never grows with entry sizes.

#include "RarInput.h"
#include "RarTime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rar {

enum class RarFormat { Unknown, Rar4, Rar5 };

enum class RarLinkKind { None, Symlink, Hardlink, FileCopy };

// Host systems, numbered as RAR 1.5-4 stores them; RAR 5 hosts are mapped onto them.
enum RarHost : int { HostMSDOS = 0, HostOS2 = 1, HostWindows = 2, HostUnix = 3, HostMacOS = 4, HostBeOS = 5 };

struct RarHeader {
    enum class Kind { File, Service, End, Other };
    Kind kind = Kind::Other;
    uint64_t offset = 0;      // where the header starts in its volume
    uint64_t dataOffset = 0;  // where its packed data starts
    uint64_t packedSize = 0;  // in this volume
    uint64_t unpackedSize = 0;
    bool unpackedSizeKnown = true;
    std::string name;  // UTF-8 where the archive says so, "/" between folders
    RarTime mtime;
    RarTime ctime;
    int hostOS = HostMSDOS;  // as stored; hosts above 5 are unknown
    uint32_t attributes = 0;
    uint32_t crc = 0;
    bool hasCrc = false;
    bool encrypted = false;
    bool solid = false;  // needs the data of the entries before it
    bool splitBefore = false;
    bool splitAfter = false;
    bool directory = false;
    bool methodUnknown = false;  // data that libarchive cannot decode
    RarLinkKind link = RarLinkKind::None;
    std::string linkTarget;  // RAR 5 keeps it in the header; RAR 4 in the data
    bool nextVolume = false;  // end header: another volume follows
    std::vector<uint8_t> raw;  // the whole header, kept for service headers only
};

class RarHeaderReader {
public:
    enum class Status { Ok, End, Broken, Truncated };

    // Largest header either format allows; nothing larger is ever read.
    static constexpr uint64_t MaxHeaderSize = 2 * 1024 * 1024;

    explicit RarHeaderReader(RarInput& input) : m_in(input) {}

    // Finds the signature (after a self-extracting stub of at most 1 MiB) and reads the
    // main header. False when this is no RAR archive or its main header is broken.
    bool IsArchive();

    RarFormat Format() const { return m_format; }
    bool IsVolume() const { return m_volume; }
    bool IsFirstVolume() const { return m_firstVolume; }
    bool NewNumbering() const { return m_newNumbering; }
    bool IsSolid() const { return m_solid; }
    bool HeadersEncrypted() const { return m_headersEncrypted; }

    // The next header after the previous one. End: the file ends where a header would start.
    Status Next(RarHeader& header);

private:
    Status NextRar4(RarHeader& header);
    Status NextRar5(RarHeader& header);
    bool ReadMain4();
    bool ReadMain5();

    RarInput& m_in;
    RarFormat m_format = RarFormat::Unknown;
    uint64_t m_pos = 0;
    bool m_volume = false;
    bool m_firstVolume = true;
    bool m_newNumbering = false;
    bool m_solid = false;
    bool m_headersEncrypted = false;
    bool m_sawMain5 = false;
};

// The UTF-8 form of a RAR 4 name field that carries a Unicode name after its 8-bit one.
std::string DecodeRar4UnicodeName(const uint8_t* field, std::size_t size);

}  // namespace rar
