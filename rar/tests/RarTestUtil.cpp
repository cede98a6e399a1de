/*
 * Runs the engine inside the test process and builds the archives the tests feed it. RunRar turns
 * a list of arguments into a command line, installs Hook and returns a RunResult, which Hook fills
 * through a Recorder while the engine sends its messages. The builders write RAR 5 and older
 * layouts byte by byte, with check values that match or, on request, do not. EncryptRar5 and
 * EncryptRar4 take such a finished plain archive, walk it block by block and write it out
 * enciphered, so an archive is built first and encrypted after.
 */
#include "RarTestUtil.h"

#include "RarCrypt.h"
#include "SenseHeader.h"
#include "TestSupport.h"
#include "Unrar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <blake2.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>
#include <sys/stat.h>

namespace rartest {

namespace {

// Borrows both objects from RunRar and owns neither, so it is good only while that call lasts.
struct Recorder {
    RunResult* result;
    const Answer* answer;
};

// Sorts each message into the result: records go to listed, failures to failed, everything else to
// events. The test's answer then decides the return value, except for failures, which return 0
// before the answer is asked.
int Hook(unsigned int message, unsigned long long p1, unsigned long long options, unsigned long long p2)
{
    auto* cmd = reinterpret_cast<rar::CommandData*>(options);
    // RunRar stores the recorder here, so a configure function must leave HookOwner alone while
    // this hook is installed.
    auto* recorder = static_cast<Recorder*>(cmd->HookOwner);
    Event event;
    event.message = message;
    event.p1 = p1;
    event.options = cmd;
    if (message == rar::RarHookListItem) {
        const auto* record = reinterpret_cast<const rar::SenseHeader*>(p2);
        Listed item;
        item.service = p1 == 1;
        item.name = record->name;
        // A null comment leaves the optional empty, which keeps "no comment" apart from a comment
        // of no characters.
        if (record->comment)
            item.comment = std::string(record->comment);
        if (record->commentProblem)
            item.problem = record->commentProblem;
        // For a service header these fields keep the defaults of Listed, so a test learns nothing
        // from its sizes or dates.
        if (!item.service) {
            item.attributes = record->attributes;
            item.packed = record->packedSize;
            item.unpacked = record->unpackedSize;
            item.mtime = record->modificationTime.GetUnix();
            item.directory = record->isDirectory;
            item.encrypted = record->isEncrypted;
            item.cut = record->isCut;
        }
        recorder->result->listed.push_back(item);
        event.text = item.name;
    } else if (message == rar::RarHookEntryFailed) {
        const auto* failure = reinterpret_cast<const rar::RarEntryFailure*>(p1);
        recorder->result->failed.push_back({failure->name, failure->reason, failure->detail});
        return 0;
    } else {
        if (message == rar::RarHookCreatingItem)
            event.text = reinterpret_cast<const char*>(p1);
        if (message == rar::RarHookNeedPassword || message == rar::RarHookPreviousVolume)
            event.text = p2 ? reinterpret_cast<const char*>(p2) : "";
        if (message == rar::RarHookProgress)
            recorder->result->progressBytes += p1;
        recorder->result->events.push_back(event);
    }
    // An empty std::function throws when called, so a run without an answer returns 0 here.
    return *recorder->answer ? (*recorder->answer)(event) : 0;
}

}  // namespace

// Text is set only for created items, password requests and previous volumes. Other events give
// empty strings, so the size of the result still counts them.
std::vector<std::string> RunResult::paths(unsigned message) const
{
    std::vector<std::string> out;
    for (const Event& e : events)
        if (e.message == message)
            out.push_back(e.text);
    return out;
}

int AnswerPassword(const Event& event, const std::string& password)
{
    if (event.message != rar::RarHookNeedPassword)
        return 0;
    // Clearing the whole buffer and copying at most its size less one keeps a zero at the end; a
    // longer password is cut.
    std::memset(event.options->Password, 0, sizeof event.options->Password);
    std::memcpy(event.options->Password, password.data(), std::min(password.size(), sizeof event.options->Password - 1));
    if (event.p1 == 1)
        event.options->AllYes = true;
    return 0;
}

std::vector<std::string> RunResult::failures(rar::RarEntryReason reason) const
{
    std::vector<std::string> out;
    for (const Failure& f : failed)
        if (f.reason == reason)
            out.push_back(f.name);
    return out;
}

// Sets up the options, runs the engine once and gathers what came of it. Without the hook the
// lists stay empty, and only the exit code and the encrypted-headers flag are filled in.
RunResult RunRar(const std::vector<std::string>& args, const Answer& answer, bool withHook,
                 const std::function<void(rar::CommandData&)>& configure)
{
    RunResult result;
    Recorder recorder{&result, &answer};
    // These strings own the characters that argv points to. The vector must be complete before the
    // pointers are taken, since growing it could move them.
    std::vector<std::string> storage;
    storage.push_back("Halcyon");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    // The null pointer closes argv as in main and is not counted: Run gets the size of storage.
    argv.push_back(nullptr);
    auto options = std::make_unique<rar::CommandData>();
    if (withHook)
        options->HookProc = Hook;
    options->HookOwner = &recorder;
    // Called last, so a test can override anything set above.
    if (configure)
        configure(*options);
    {
        // The inner scope destroys the runner before the options it was given are read and
        // released.
        rar::Unrar runner(options.get());
        result.code = runner.Run(int(storage.size()), argv.data());
    }
    result.headersEncrypted = options->HeadersEncrypted;
    return result;
}

// Gives files and folders relative to the root, so a lone "dir/same.txt" yields "dir" and
// "dir/same.txt". The sort is needed because directory iteration has no set order. A link to a
// folder is named but not entered.
std::vector<std::string> ItemsBelow(const std::string& root)
{
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(it->path().lexically_relative(root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// A missing fixture is recorded as a failure, yet the path is still returned and the test goes on.
std::string Fixture(const std::string& name)
{
    std::string path = halcyon::test::fixturesDir() + "/rar/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        ADD_FAILURE() << "missing fixture " << path;
    return path;
}

namespace {

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02. The
// loop body runs before its test, so zero still gives one byte.
std::string VInt(uint64_t value)
{
    std::string out;
    do {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        out += char(value ? byte | 0x80 : byte);
    } while (value);
    return out;
}

std::string Le32(uint32_t value)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[std::size_t(i)] = char((value >> (8 * i)) & 0xff);
    return out;
}

uint32_t Crc(const std::string& bytes)
{
    return uint32_t(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

// The size counts the body alone, while the CRC covers the size field and the body. Data that
// follows a header is in neither.
std::string Header(const std::string& body)
{
    std::string sized = VInt(body.size()) + body;
    return Le32(Crc(sized)) + sized;
}

std::string Blake2sp(const std::string& data)
{
    std::string digest(32, '\0');
    blake2sp(reinterpret_cast<uint8_t*>(digest.data()), data.data(), nullptr, 32, data.size(), 0);
    return digest;
}

}  // namespace

// Opens the file-local Header to tests that put together blocks BuildRar5 does not write.
std::string Rar5Header(const std::string& body)
{
    return Header(body);
}

// Writes the signature, a main header, one header with its data for each item, and an end header.
// Everything is stored uncompressed, so the data area is the item's own bytes.
std::string BuildRar5(const std::vector<Rar5Item>& items, const Rar5Archive& archive)
{
    // The length is spelled out because the signature ends in a zero byte, which would be lost
    // from a plain C string.
    std::string out("Rar!\x1a\x07\x01\x00", 8);
    uint64_t archiveFlags = archive.solid ? 0x0004 : 0;
    // A negative volume means no set. The first volume, 0, gets flag 1 and no number; volume 2
    // gets flags 3 and the number 2 after them. Flag and field have to change together.
    if (archive.volume >= 0)
        archiveFlags |= archive.volume > 0 ? 0x0003 : 0x0001;
    out += Header(VInt(1) + VInt(0) + VInt(archiveFlags) + (archive.volume > 0 ? VInt(uint64_t(archive.volume)) : ""));
    for (const Rar5Item& item : items) {
        const bool link = item.kind == Rar5Item::Kind::Symlink || item.kind == Rar5Item::Kind::Hardlink ||
                          item.kind == Rar5Item::Kind::WindowsSymlink || item.kind == Rar5Item::Kind::Junction;
        // For a link, item.data is the target and goes into an extra record below, so the data
        // area stays empty.
        const std::string data = link || item.kind == Rar5Item::Kind::Folder ? std::string() : item.data;
        std::string extra;
        if (item.blake2) {
            std::string hash = Blake2sp(data);
            if (item.wrongCrc)
                hash[0] = char(hash[0] ^ 1);
            // An extra record starts with its own size, which does not count the size field.
            // Readers step over records by it.
            const std::string record = VInt(2) + VInt(0) + hash;
            extra += VInt(record.size()) + record;
        }
        if (link) {
            const int type = item.kind == Rar5Item::Kind::Symlink          ? 1
                             : item.kind == Rar5Item::Kind::WindowsSymlink ? 2
                             : item.kind == Rar5Item::Kind::Junction       ? 3
                                                                           : 4;
            std::string record = VInt(5) + VInt(type) + VInt(0) + VInt(item.data.size()) + item.data;
            extra += VInt(record.size()) + record;
        }
        // A mode that names its own type (a device, a pipe) keeps it.
        uint32_t mode = item.mode | ((item.mode & 0170000u)                   ? 0u
                                     : item.kind == Rar5Item::Kind::Folder    ? 0040000u
                                     : item.kind == Rar5Item::Kind::Symlink   ? 0120000u
                                                                              : 0100000u);
        // Windows attributes take the place of the whole Unix mode, file type included: 0x10 for a
        // folder, 0x20 for a file.
        if (item.windowsHost)
            mode = item.kind == Rar5Item::Kind::Folder ? 0x10 : 0x20;
        // Zero means "not set" for both overrides, so neither can announce a size of zero. They
        // change the header alone; the bytes written after it are still all of data.
        const uint64_t size = item.declaredSize ? item.declaredSize : data.size();
        const uint64_t unpacked = item.claimedSize ? item.claimedSize : size;
        const int type = item.kind == Rar5Item::Kind::Service ? 3 : 2;
        const uint64_t split = (item.splitBefore ? 0x0008 : 0) | (item.splitAfter ? 0x0010 : 0);
        // Flag 2 is set even for empty data, so the data size is always written. Flag 1 and the
        // extra size appear only when there are records.
        std::string body = VInt(type) + VInt((extra.empty() ? 0x0002 : 0x0003) | split);
        if (!extra.empty())
            body += VInt(extra.size());
        body += VInt(size);
        // Folder; CRC-32 present unless a hash stands in its place.
        body += VInt((item.kind == Rar5Item::Kind::Folder ? 0x0001 : 0) | (item.blake2 ? 0 : 0x0004));
        body += VInt(unpacked) + VInt(mode);
        // Left out together with flag 4 above when a BLAKE2sp hash is used; a field without its
        // flag would shift everything after it.
        if (!item.blake2)
            body += Le32(Crc(data) ^ (item.wrongCrc ? 1u : 0u));
        body += VInt(item.solid ? 0x0040 : 0) + VInt(item.windowsHost ? 0 : 1) + VInt(item.name.size()) + item.name +
                extra;  // stored
        out += Header(body) + data;
    }
    out += Header(VInt(5) + VInt(0) + VInt(archive.moreVolumes ? 1 : 0));
    return out;
}

namespace {

// Undoes VInt and leaves pos behind the number: AC 02 gives 0x2C plus 2 shifted by 7, which is
// 300. It stops at the end of the bytes or once 64 bits are passed.
uint64_t ReadVInt(const std::string& bytes, std::size_t& pos)
{
    uint64_t value = 0;
    for (int shift = 0; pos < bytes.size() && shift < 64; shift += 7) {
        const uint8_t byte = uint8_t(bytes[pos++]);
        value |= uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            break;
    }
    return value;
}

// Enciphers with AES in CBC mode after filling up to whole blocks: 20 bytes become 32, while 32
// stay 32. The result can be longer than the input, so sizes in headers must be taken from it.
std::string Encrypt(const rar::RarCipherKey& key, const std::string& plain)
{
    std::string padded = plain;
    padded.resize((plain.size() + 15) / 16 * 16, '\x5a');
    std::string out(padded.size(), '\0');
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(ctx.get(), key.bits == 256 ? EVP_aes_256_cbc() : EVP_aes_128_cbc(), nullptr, key.key.data(),
                       key.iv.data());
    // With OpenSSL's own padding off and only whole blocks going in, the single update delivers
    // every byte and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int done = 0;
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &done,
                      reinterpret_cast<const unsigned char*>(padded.data()), int(padded.size()));
    return out;
}

std::string Le16(uint32_t value)
{
    return std::string{char(value & 0xff), char((value >> 8) & 0xff)};
}

// The first two bytes are placeholders for the check, the low 16 bits of the CRC-32 over the rest.
// It must be called again after any change to a header.
std::string Rar4Header(std::string header)
{
    const uint32_t crc = Crc(header.substr(2)) & 0xffff;
    header[0] = char(crc & 0xff);
    header[1] = char(crc >> 8);
    return header;
}

}  // namespace

std::string BuildRar4(const std::vector<std::pair<std::string, std::string>>& files, const std::string& comment,
                      bool commentCrcWrong)
{
    // A file header, or a service header of the same layout: stored, version 2.9.
    auto entry = [](uint8_t type, const std::string& name, const std::string& data, uint32_t crc) {
        // The fixed fields add up to 32 bytes, hence 32 plus the name's length. The data is
        // appended after the check is made and has a CRC of its own.
        return Rar4Header(std::string(2, '\0') + char(type) + Le16(0x8000) + Le16(uint32_t(32 + name.size())) +
                          Le32(uint32_t(data.size())) + Le32(uint32_t(data.size())) + char(3) + Le32(crc) +
                          Le32(0x21) + char(29) + char(0x30) + Le16(uint32_t(name.size())) + Le32(0100644) + name) +
               data;
    };
    std::string out("Rar!\x1a\x07\x00", 7);
    out += Rar4Header(std::string(2, '\0') + "\x73" + Le16(0) + Le16(13) + std::string(6, '\0'));
    // A wrong comment CRC differs in one bit and is put in before the header's check is made, so
    // the header itself still holds.
    if (!comment.empty())
        out += entry(0x7a, "CMT", comment, Crc(comment) ^ (commentCrcWrong ? 1u : 0u));
    for (const auto& [name, data] : files)
        out += entry(0x74, name, data, Crc(data));
    out += Rar4Header(std::string(2, '\0') + "\x7b" + Le16(0x4000) + Le16(7));
    return out;
}

// Packs one file with a version 2.0 code made of literals only, so the decoder for that method has
// real input without a compressor. An optional comment goes inside the main header.
std::string BuildRar20(const std::string& name, const std::string& data, const std::string& comment)
{
    // Bits are written from the most significant one down.
    std::string packed;
    uint32_t acc = 0;
    int count = 0;
    // Collects bits in acc and moves out a byte at every eighth; bits short of a byte wait there
    // for the next call.
    auto put = [&](uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc = (acc << 1) | ((value >> i) & 1);
            if (++count == 8) {
                packed += char(acc);
                acc = 0;
                count = 0;
            }
        }
    };
    put(0, 1);  // not audio
    put(0, 1);  // no earlier table
    // The code of the table's lengths: one bit for "8", one for "a run of zeros".
    for (int i = 0; i < 19; ++i)
        put(i == 8 || i == 18 ? 1 : 0, 4);
    for (int i = 0; i < 256; ++i)
        put(0, 1);  // literals: 8 bits each
    // Symbols 8 and 18 share a one-bit code, 0 and 1 in order, so this bit picks the run of zeros.
    // 256 lengths and 118 zeros fill the table's 374 places.
    put(1, 1);
    put(107, 7);  // 11 + 107 zeros: no lengths, distances or repeats
    // With 256 literals of 8 bits each, codes are handed out in order and every byte's code is the
    // byte itself.
    for (unsigned char c : data)
        put(c, 8);
    // The bits before the data number 2 + 76 + 256 + 8 = 342, six past a byte boundary, so two
    // bits are added here.
    if (count)
        put(0, 8 - count);
    packed += std::string(8, '\0');  // what the decoder reads ahead

    std::string out("Rar!\x1a\x07\x00", 7);
    if (comment.empty()) {
        out += Rar4Header(std::string(2, '\0') + "\x73" + Le16(0) + Le16(13) + std::string(6, '\0'));
    } else {
        // The comment's own block inside the main header (stored here, which the
        // format allows), and a main check over the header's first 13 bytes only.
        const std::string block = Rar4Header(std::string(2, '\0') + "\x75" + Le16(0) +
                                             Le16(uint32_t(13 + comment.size())) + Le16(uint32_t(comment.size())) +
                                             char(15) + char(0x30) + Le16(Crc(comment) & 0xffff)) +
                                  comment;
        out += Rar4Header(std::string(2, '\0') + "\x73" + Le16(0x0002) + Le16(uint32_t(13 + block.size())) +
                          std::string(6, '\0')) +
               block;
    }
    // The packed size includes the read-ahead bytes, while the unpacked size and the CRC are those
    // of the plain data.
    std::string file = std::string(2, '\0') + "\x74" + Le16(0x8000) + Le16(uint32_t(32 + name.size())) +
                       Le32(uint32_t(packed.size())) + Le32(uint32_t(data.size())) + '\0' + Le32(Crc(data)) +
                       Le32(0x21) + char(20) + char(0x33) + Le16(uint32_t(name.size())) + Le32(0x20) + name;
    out += Rar4Header(file) + packed;
    out += Rar4Header(std::string(2, '\0') + "\x7b" + Le16(0x4000) + Le16(7));
    return out;
}

// Writes stored entries marked with the given version. The encrypted and locked settings only
// raise header flags; the data goes out just as the caller passed it.
std::string BuildOldRar(unsigned version, const std::vector<OldRarFile>& files, bool locked)
{
    std::string out("Rar!\x1a\x07\x00", 7);
    out += Rar4Header(std::string(2, '\0') + "\x73" + Le16(locked ? 0x0004 : 0) + Le16(13) + std::string(6, '\0'));
    for (const OldRarFile& file : files) {
        std::string block;
        if (!file.comment.empty())
            block = Rar4Header(std::string(2, '\0') + "\x75" + Le16(0) + Le16(uint32_t(13 + file.comment.size())) +
                               Le16(uint32_t(file.comment.size())) + char(version) + char(0x30) +
                               Le16(Crc(file.comment) & 0xffff)) +
                    file.comment;
        // The flag for a comment follows the block, so an empty comment leaves neither flag nor
        // block.
        const uint32_t flags = 0x8000 | (block.empty() ? 0 : 0x0008) | (file.encrypted ? 0x0004 : 0);
        // The check is made over the header up to the name; the comment is added after.
        const std::string header =
            Rar4Header(std::string(2, '\0') + "\x74" + Le16(flags) +
                       Le16(uint32_t(32 + file.name.size() + block.size())) + Le32(uint32_t(file.data.size())) +
                       Le32(uint32_t(file.data.size())) + '\0' + Le32(Crc(file.data)) + Le32(0x21) + char(version) +
                       char(0x30) + Le16(uint32_t(file.name.size())) + Le32(0x20) + file.name);
        out += header + block + file.data;
    }
    out += Rar4Header(std::string(2, '\0') + "\x7b" + Le16(0x4000) + Le16(7));
    return out;
}

// Rebuilds each header that has file or service data with an encryption record and enciphers that
// data. With headers set, every header after the new encryption header is enciphered too.
std::string EncryptRar5(const std::string& archive, const std::string& password, bool headers)
{
    const uint8_t salt[16] = {'s', 'a', 'l', 't', '-', 'f', 'o', 'r', '-', 't', 'e', 's', 't', 's', '!', '!'};
    const unsigned rounds = 4;  // 2^4: the least that makes tests fast
    const rar::Rar5Secrets secrets = rar::Rar5Derive(password, salt, rounds);
    std::string check(reinterpret_cast<const char*>(secrets.check.data()), 8);
    // Four bytes of SHA-256 over the eight check bytes make the stored value 12 bytes long, which
    // lets a reader tell a damaged check value from a wrong password.
    unsigned char digest[32];
    SHA256(secrets.check.data(), 8, digest);
    check.append(reinterpret_cast<const char*>(digest), 4);
    rar::RarCipherKey key;
    key.key = secrets.key;
    key.bits = 256;
    std::string out = archive.substr(0, 8);
    // This header stays plain, as a reader needs its salt and rounds before it can decipher the
    // next one.
    if (headers)
        out += Header(VInt(4) + VInt(0) + VInt(0) + VInt(1) + char(rounds) +
                      std::string(reinterpret_cast<const char*>(salt), 16) + check);
    int counter = 0;
    for (std::size_t pos = 8; pos < archive.size();) {
        // Steps over the CRC-32 to the size field; the size counts from the byte after itself.
        std::size_t at = pos + 4;
        const uint64_t size = ReadVInt(archive, at);
        const std::size_t bodyStart = at;
        std::size_t p = at;
        const uint64_t type = ReadVInt(archive, p);
        const uint64_t flags = ReadVInt(archive, p);
        const uint64_t extraSize = (flags & 1) ? ReadVInt(archive, p) : 0;
        const uint64_t dataSize = (flags & 2) ? ReadVInt(archive, p) : 0;
        const std::size_t fieldsStart = p;
        // Extra records close the body, so their start is found from its end.
        const std::size_t extraStart = bodyStart + std::size_t(size - extraSize);
        std::string header = archive.substr(pos, bodyStart + std::size_t(size) - pos);
        std::string data = archive.substr(bodyStart + std::size_t(size), std::size_t(dataSize));
        pos = bodyStart + std::size_t(size) + std::size_t(dataSize);
        if ((type == 2 || type == 3) && !data.empty()) {
            // The file's fields up to its CRC, which is tweaked; the rest as it was.
            std::size_t f = fieldsStart;
            const uint64_t fileFlags = ReadVInt(archive, f);
            (void)ReadVInt(archive, f);
            (void)ReadVInt(archive, f);
            // An optional four-byte time stands between the attributes and the CRC and has to be
            // stepped over when its flag is set.
            if (fileFlags & 2)
                f += 4;
            std::string fields = archive.substr(fieldsStart, extraStart - fieldsStart);
            if (fileFlags & 4) {
                uint32_t crc = 0;
                for (int i = 0; i < 4; ++i)
                    crc |= uint32_t(uint8_t(archive[f + std::size_t(i)])) << (8 * i);
                fields.replace(f - fieldsStart, 4, Le32(rar::Rar5MacCrc(crc, secrets.hashKey)));
            }
            // The counter also moves on for enciphered headers, so successive blocks start from
            // different vectors.
            for (int i = 0; i < 16; ++i)
                key.iv[std::size_t(i)] = uint8_t(0x40 + i + counter);
            ++counter;
            // The flags value 3 says that a check value is present and that the checksums are
            // tweaked, which is why the CRC and the hash are both changed here.
            std::string record = VInt(1) + VInt(0) + VInt(3) + char(rounds) +
                                 std::string(reinterpret_cast<const char*>(salt), 16) +
                                 std::string(reinterpret_cast<const char*>(key.iv.data()), 16) + check;
            std::string extra = archive.substr(extraStart, std::size_t(extraSize));
            // A BLAKE2sp hash is tweaked as the CRC-32 is.
            for (std::size_t r = 0; r < extra.size();) {
                const uint64_t recordSize = ReadVInt(extra, r);
                std::size_t at = r;
                // The conditions read from left to right and move only at; r goes on by the
                // record's size whichever of them fails.
                if (ReadVInt(extra, at) == 2 && ReadVInt(extra, at) == 0 && at + 32 <= extra.size()) {
                    const auto tweaked =
                        rar::Rar5MacHash(reinterpret_cast<const uint8_t*>(extra.data() + at), secrets.hashKey);
                    extra.replace(at, 32, reinterpret_cast<const char*>(tweaked.data()), 32);
                }
                r += std::size_t(recordSize);
            }
            extra += VInt(record.size()) + record;
            // Must come before the header is built, which records the padded length. The unpacked
            // size among the fields tells a reader where the padding starts.
            data = Encrypt(key, data);
            header = Header(VInt(type) + VInt(flags | 3) + VInt(extra.size()) + VInt(data.size()) + fields + extra);
        }
        if (headers) {
            rar::RarCipherKey headerKey = key;
            for (int i = 0; i < 16; ++i)
                headerKey.iv[std::size_t(i)] = uint8_t(0x90 + i + counter);
            ++counter;
            // The vector goes in front of its header unenciphered, since deciphering starts with
            // it.
            header = std::string(reinterpret_cast<const char*>(headerKey.iv.data()), 16) + Encrypt(headerKey, header);
        }
        out += header + data;
    }
    return out;
}

// One salt, and so one key and vector, serves the whole archive. Each block is read from the plain
// input, changed, and given a new check before any header is enciphered.
std::string EncryptRar4(const std::string& archive, const std::string& password, bool headers)
{
    const uint8_t salt[8] = {'S', 'A', 'L', 'T', 's', 'a', 'l', 't'};
    const rar::RarCipherKey key = rar::Rar3Key(password, salt);
    const std::string saltBytes(reinterpret_cast<const char*>(salt), 8);
    std::string out = archive.substr(0, 7);
    for (std::size_t pos = 7; pos + 7 <= archive.size();) {
        const uint8_t type = uint8_t(archive[pos + 2]);
        uint32_t flags = uint8_t(archive[pos + 3]) | uint32_t(uint8_t(archive[pos + 4])) << 8;
        const uint32_t size = uint8_t(archive[pos + 5]) | uint32_t(uint8_t(archive[pos + 6])) << 8;
        std::string header = archive.substr(pos, size);
        uint32_t add = 0;
        // Only blocks with flag 0x8000, and file blocks, carry a data size at offset 7; for others
        // those bytes may not exist.
        if ((flags & 0x8000) || type == 0x74)
            for (int i = 0; i < 4; ++i)
                add |= uint32_t(uint8_t(header[7 + std::size_t(i)])) << (8 * i);
        std::string data = archive.substr(pos + size, add);
        pos += size + add;
        // The main header remains readable because its flag 0x80 is what announces that the
        // headers after it are enciphered.
        if (type == 0x73 && headers) {
            header[3] = char(flags | 0x80);
            header = Rar4Header(header);
        } else if (type == 0x74 || (type == 0x7a && !data.empty())) {
            const uint32_t nameSize = uint8_t(header[26]) | uint32_t(uint8_t(header[27])) << 8;
            // The salt goes behind the name, and behind the eight bytes of high size halves when
            // flag 0x100 is set.
            const std::size_t saltAt = 32 + nameSize + ((flags & 0x100) ? 8 : 0);
            data = Encrypt(key, data);
            header.insert(saltAt, saltBytes);
            // 0x0004 marks the data as encrypted and 0x0400 says the salt is there. The header is
            // now eight bytes longer, so its size is written again, and the check comes last.
            flags |= 0x0404;
            header.replace(3, 2, Le16(flags));
            header.replace(5, 2, Le16(uint32_t(header.size())));
            header.replace(7, 4, Le32(uint32_t(data.size())));
            header = Rar4Header(header);
        }
        if (headers && type != 0x73)
            header = saltBytes + Encrypt(key, header);
        out += header + data;
    }
    return out;
}

}  // namespace rartest
