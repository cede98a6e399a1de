#pragma once
// Our own reader of RAR 1.5-4 and RAR 5 headers. It walks one volume header by
// header and seeks over the data, so memory never grows with entry sizes.

#include "RarCrypt.h"
#include "RarInput.h"
#include "RarTime.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rar {

enum class RarFormat { Unknown, Rar4, Rar5 };

enum class RarLinkKind { None, Symlink, WindowsSymlink, Junction, Hardlink, FileCopy };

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
    bool methodUnknown = false;  // data that no decoder here can read
    unsigned version = 0;        // RAR 1.5-4: the version needed to unpack it
    unsigned method = 0;         // RAR 1.5-4: 0x30 stored ... 0x35 best
    uint64_t compression = 0;    // RAR 5: the compression information as stored
    // Encrypted data: RAR 3/4 keep an 8-byte salt, RAR 5 a 16-byte salt, an IV, the
    // rounds of its key derivation and maybe a check value of the password.
    std::array<uint8_t, 16> salt{};
    std::array<uint8_t, 16> iv{};
    std::array<uint8_t, 12> check{};
    bool hasSalt = false;
    bool hasCheck = false;
    bool macChecksums = false;  // RAR 5: CRC and hash tweaked with the password
    unsigned kdfLog2 = 0;
    bool cipherKnown = true;  // false: a cipher older than AES, or a RAR 5 one we do not know
    std::array<uint8_t, 32> blake2{};  // RAR 5: BLAKE2sp of the data, in place of a CRC
    bool hasBlake2 = false;
    RarLinkKind link = RarLinkKind::None;
    std::string linkTarget;  // RAR 5 keeps it in the header; RAR 4 in the data
    bool nextVolume = false;  // end header: another volume follows
    std::vector<uint8_t> raw;  // the whole header, kept for service headers only
};

// Where an archive with encrypted headers gets its password: asked once it is needed,
// and whatever it answers is used.
struct RarHeaderPassword {
    std::function<std::string()> ask;
    RarKeyCache* keys = nullptr;
};

class RarHeaderReader {
public:
    enum class Status { Ok, End, Broken, Truncated, WrongPassword };

    // Largest header either format allows; nothing larger is ever read.
    static constexpr uint64_t MaxHeaderSize = 2 * 1024 * 1024;

    explicit RarHeaderReader(RarInput& input, RarHeaderPassword password = {}) : m_in(input), m_password(std::move(password)) {}

    // Finds the signature (after a self-extracting stub of at most 1 MiB) and reads the
    // main header. False when this is no RAR archive or its main header is broken, or
    // when its headers are encrypted and no password or the wrong one was had.
    bool IsArchive();
    bool WrongPassword() const { return m_wrongPassword; }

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
    bool ReadCryptHeader5(uint64_t start);
    // The bytes of the header at m_pos, decrypted where the archive says so, and how
    // many bytes of the file it takes.
    Status Raw4(std::vector<uint8_t>& raw, uint64_t& onDisk);
    Status Raw5(std::vector<uint8_t>& raw, uint64_t& onDisk, std::size_t& sizeFieldLength);
    bool HeaderKey(const uint8_t* salt, RarCipherKey& key);

    RarInput& m_in;
    RarHeaderPassword m_password;
    bool m_wrongPassword = false;
    // RAR 5 header encryption: the archive's salt, rounds and check value.
    std::array<uint8_t, 16> m_salt5{};
    std::array<uint8_t, 12> m_check5{};
    bool m_hasCheck5 = false;
    unsigned m_kdf5 = 0;
    RarFormat m_format = RarFormat::Unknown;
    uint64_t m_pos = 0;
    bool m_volume = false;
    bool m_firstVolume = true;
    bool m_newNumbering = false;
    bool m_solid = false;
    bool m_headersEncrypted = false;
    bool m_sawMain5 = false;
};

// A stored name as this reader gives it: "\\" between folders and a drive letter
// dropped for names from Windows hosts, no leading separators, no "." components.
// ".." components stay, for the caller to judge.
std::string NormaliseEntryName(std::string name, int hostOS);

// Whether an entry's data is stored as it is, not compressed.
bool IsStored(const RarHeader& header, RarFormat format);

// The UTF-8 form of a RAR 4 name field that carries a Unicode name after its 8-bit one.
std::string DecodeRar4UnicodeName(const uint8_t* field, std::size_t size);

}  // namespace rar
