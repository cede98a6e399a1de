/*
 * Decodes archive entries by one of three ways and checks the outcome itself. Run settles
 * unsupported methods and the password first, then copies stored data straight from the volume or
 * hands the entry to libarchive or libunarr. Decoded bytes pass through a Sink, which reports,
 * writes and hashes them, and Run compares its totals with the headers. The two library readers
 * are kept between calls so that neighbouring entries can share them; one is replaced when it does
 * not hold or can no longer reach the entry, or was built for another password.
 */
#include "RarDecoder.h"

#include <archive.h>
#include <archive_entry.h>
#include <blake2.h>
#include <unarr.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace rar {

namespace {

constexpr std::size_t blockSize = 64 * 1024;
// Entries of an archive that is not solid are handed to libarchive this many at a time.
constexpr std::size_t plainBatch = 1024;
// A joined copy up to this size is kept in memory; a larger one in a file.
constexpr uint64_t memoryCopyLimit = 64 * 1024 * 1024;

// Tells "cannot be read here" from "damaged" by the wording of libarchive's message. "nsupported"
// lacks its first letter to match both "Unsupported" and "unsupported".
bool Unsupported(const std::string& message)
{
    for (const char* unreadable : {"unavailable", "nsupported", "not supported", "Invalid dictionary", "window size"})
        if (message.find(unreadable) != std::string::npos)
            return true;
    return false;
}

}  // namespace

// Takes decoded bytes in order. With neither fd nor into set it still counts and hashes, which is
// enough to test an entry.
struct Decoder::Sink {
    RarRun& run;
    int fd = -1;
    std::string* into = nullptr;
    uLong crc = ::crc32(0L, Z_NULL, 0);
    uint64_t written = 0;
    bool writeFailed = false;
    // The BLAKE2sp hash of the data, where it must be checked here.
    std::unique_ptr<blake2sp_state> blake2{};

    void HashWithBlake2()
    {
        blake2 = std::make_unique<blake2sp_state>();
        if (blake2sp_init(blake2.get(), 32) != 0)
            throw std::bad_alloc();
    }
    // Finishes the hash state, so it is called once, after the last block, and needs
    // HashWithBlake2 before the first.
    std::array<uint8_t, 32> Blake2()
    {
        std::array<uint8_t, 32> digest{};
        blake2sp_final(blake2.get(), digest.data(), digest.size());
        return digest;
    }

    bool Put(const void* data, std::size_t size)
    {
        if (size == 0)
            return true;
        run.Block(data, size);
        const auto* bytes = static_cast<const char*>(data);
        // write may take fewer bytes than offered, so the rest is offered again. Without a
        // descriptor the loop does not run.
        for (std::size_t done = 0; fd != -1 && done < size;) {
            ssize_t put = ::write(fd, bytes + done, size - done);
            if (put < 0 && errno == EINTR)
                continue;
            // A result of 0 counts as failure too; going on would repeat the same call without
            // progress.
            if (put <= 0) {
                writeFailed = true;
                return false;
            }
            done += std::size_t(put);
        }
        // A link target is all a caller keeps in memory; nothing near this size.
        if (into && into->size() < 64 * 1024)
            into->append(bytes, std::min<std::size_t>(size, 64 * 1024 - into->size()));
        // The checksums and the count cover the whole block, even where into has reached its limit
        // and drops the rest, so a long entry is still verified in full.
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes), uInt(size));
        if (blake2)
            blake2sp_update(blake2.get(), reinterpret_cast<const uint8_t*>(bytes), size);
        written += size;
        return true;
    }
    // Starts again for a second decoder: false when what was written cannot be taken back.
    bool Restart()
    {
        // Both calls are needed: ftruncate leaves the file position alone, and without the seek
        // the next write would leave a hole of zeros before it. A descriptor that cannot do this,
        // such as a pipe, makes the restart fail.
        if (fd != -1 && (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0))
            return false;
        if (into)
            into->clear();
        crc = ::crc32(0L, Z_NULL, 0);
        written = 0;
        // Begins a fresh hash state, since the old one may already have been finished.
        if (blake2)
            HashWithBlake2();
        return true;
    }
};

// libarchive reading a plain archive through callbacks, entry after entry.
class Decoder::Libarchive {
public:
    Libarchive(RarPlain plain, std::string password) : m_plain(std::move(plain)), m_password(std::move(password))
    {
        m_archive = archive_read_new();
        if (!m_archive)
            throw std::bad_alloc();
        archive_read_support_format_rar(m_archive);
        archive_read_support_format_rar5(m_archive);
        // The callbacks receive this address, so the object must stay where it is; copying is
        // deleted below.
        archive_read_set_callback_data(m_archive, this);
        archive_read_set_read_callback(m_archive, ReadCallback);
        archive_read_set_skip_callback(m_archive, SkipCallback);
        archive_read_set_seek_callback(m_archive, SeekCallback);
        // A failed opening is only noted. CanReach then says no, and Read turns the error text
        // into a result.
        if (archive_read_open1(m_archive) != ARCHIVE_OK)
            m_dead = true;
    }
    // The archive is freed before the members its callbacks use are destroyed.
    ~Libarchive() { archive_read_free(m_archive); }
    Libarchive(const Libarchive&) = delete;
    Libarchive& operator=(const Libarchive&) = delete;

    const std::string& Password() const { return m_password; }
    // Whether the entry can still be reached: it is in this archive, not behind us.
    bool CanReach(std::size_t index) const
    {
        const std::size_t at = PositionOf(index);
        // m_read counts the headers passed. Once the entry at position 3 has been read it is 4, so
        // position 3 is behind and 4 is the next within reach.
        return !m_dead && at < m_plain.entries.size() && at >= m_read;
    }
    Result Read(std::size_t index, Sink& sink, std::string* detail)
    {
        const std::size_t target = PositionOf(index);
        bool broken = false;
        // Steps over headers up to and including the wanted one: with m_read at 2 and target 4,
        // three are read. An entry already behind would skip this loop, which is why Run asks
        // CanReach first.
        while (!m_dead && m_read <= target) {
            archive_entry* entry = nullptr;
            const int r = archive_read_next_header(m_archive, &entry);
            // A retry is not counted, because no header was passed.
            if (r == ARCHIVE_RETRY)
                continue;
            if (r == ARCHIVE_EOF || r == ARCHIVE_FATAL) {
                m_dead = true;
                break;
            }
            ++m_read;
            // Overwritten for each header, so a failure counts only when it hits the wanted entry
            // and not one stepped over.
            broken = r == ARCHIVE_FAILED;
        }
        if (m_dead || broken)
            return Failure(detail);
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(m_archive, &block, &size, &offset);
            if (r == ARCHIVE_EOF)
                return Result::Ok;
            // Warnings lie below ARCHIVE_OK as well and also end the entry. Only a fatal error
            // makes the reader useless for later entries.
            if (r < ARCHIVE_OK) {
                if (r == ARCHIVE_FATAL)
                    m_dead = true;
                return Failure(detail);
            }
            // The sink can only append, so each block must begin where the last ended: after 65536
            // bytes the next offset has to be 65536. A gap or an overlap counts as damage.
            if (offset < 0 || uint64_t(offset) != sink.written)
                return Result::Damaged;
            if (!sink.Put(block, size))
                return Result::WriteFailed;
        }
    }

private:
    // Where the entry stands in the plain archive, which holds them in order; the
    // number of entries when it is not there.
    std::size_t PositionOf(std::size_t index) const
    {
        const auto& entries = m_plain.entries;
        // With entries 5, 6 and 8, index 6 gives position 1, while 7 is not found and gives 3, the
        // count.
        auto it = std::lower_bound(entries.begin(), entries.end(), index);
        return it != entries.end() && *it == index ? std::size_t(it - entries.begin()) : entries.size();
    }
    Result Failure(std::string* detail)
    {
        // The library may have no message to give, hence the null check. *detail is set only for
        // an unsupported entry.
        const char* text = archive_error_string(m_archive);
        const std::string message = text ? text : "";
        if (Unsupported(message)) {
            *detail = message;
            return Result::Unsupported;
        }
        return Result::Damaged;
    }
    static la_ssize_t ReadCallback(archive*, void* data, const void** buffer)
    {
        auto* self = static_cast<Libarchive*>(data);
        RarStream& stream = *self->m_plain.stream;
        // Never past a piece: an entry's bytes are read only when it is reached.
        const uint64_t end = std::min(stream.PieceEnd(self->m_pos), self->m_pos + blockSize);
        // A count of 0 tells libarchive that the data has ended. The position can stand exactly at
        // the end after a seek or a skip.
        if (self->m_pos >= stream.Size()) {
            *buffer = self->m_buffer;
            return 0;
        }
        // Read into a member buffer, because libarchive goes on using the pointer after the
        // callback has returned.
        const std::size_t got = stream.ReadAt(self->m_pos, self->m_buffer, std::size_t(end - self->m_pos));
        self->m_pos += got;
        *buffer = self->m_buffer;
        return la_ssize_t(got);
    }
    static la_int64_t SkipCallback(archive*, void* data, la_int64_t request)
    {
        auto* self = static_cast<Libarchive*>(data);
        // The inner minimum keeps the unsigned subtraction from wrapping.
        const uint64_t left = self->m_plain.stream->Size() - std::min(self->m_pos, self->m_plain.stream->Size());
        // Moves no further than the end and reports what was really skipped: a request for 500
        // with 200 left moves 200.
        const uint64_t skip = request < 0 ? 0 : std::min<uint64_t>(uint64_t(request), left);
        self->m_pos += skip;
        return la_int64_t(skip);
    }
    static la_int64_t SeekCallback(archive*, void* data, la_int64_t offset, int whence)
    {
        auto* self = static_cast<Libarchive*>(data);
        const int64_t size = int64_t(self->m_plain.stream->Size());
        int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(self->m_pos) : size;
        const int64_t target = base + offset;
        // The end itself is a valid target; positions outside the stream are refused before m_pos
        // changes.
        if (target < 0 || target > size)
            return ARCHIVE_FATAL;
        self->m_pos = uint64_t(target);
        return target;
    }

    RarPlain m_plain;
    std::string m_password;
    archive* m_archive = nullptr;
    uint64_t m_pos = 0;
    // Headers passed so far, which is also the position of the next entry.
    std::size_t m_read = 0;
    // Set when opening, a header or data failed for good; Run then builds a new reader for the
    // next entry that needs one.
    bool m_dead = false;
    uint8_t m_buffer[blockSize];
};

// libunarr over the archive itself when it is one plain file, else over a joined copy.
class Decoder::Unarr {
public:
    Unarr(const SetScan& scan, RarPlain plain, bool direct, std::string password, int scratch)
        : m_password(std::move(password))
    {
        // The offsets must belong to the bytes libunarr will read: header positions in the archive
        // file itself, or those within the joined copy.
        if (direct) {
            for (std::size_t i = 0; i < scan.entries.size(); ++i)
                m_offsets.emplace_back(i, scan.entries[i].first().offset);
            m_stream = ar_open_file(scan.volumes.front().c_str());
        } else {
            for (std::size_t i = 0; i < plain.entries.size(); ++i)
                m_offsets.emplace_back(plain.entries[i], plain.headerOffsets[i]);
            m_stream = Copy(*plain.stream, scratch);
        }
        // If no stream could be opened, m_archive stays null and Read answers Damaged.
        if (m_stream)
            m_archive = ar_open_rar_archive(m_stream);
    }
    ~Unarr()
    {
        // Closed in reverse order of dependence: the archive reads from the stream, and the stream
        // from the memory or file behind it.
        if (m_archive)
            ar_close_archive(m_archive);
        if (m_stream)
            ar_close(m_stream);
        if (m_fd != -1)
            ::close(m_fd);
    }
    Unarr(const Unarr&) = delete;
    Unarr& operator=(const Unarr&) = delete;

    const std::string& Password() const { return m_password; }
    bool Holds(std::size_t index) const { return Find(index) != m_offsets.end(); }
    Result Read(std::size_t index, Sink& sink)
    {
        auto it = Find(index);
        // Goes straight to the entry's header by its offset, so entries need not be asked for in
        // rising order.
        if (!m_archive || it == m_offsets.end() || !ar_parse_entry_at(m_archive, off64_t(it->second)))
            return Result::Damaged;
        std::size_t left = ar_entry_get_size(m_archive);
        uint8_t buffer[blockSize];
        while (left > 0) {
            // Asks for no more than what is left of the entry's size as libunarr parsed it.
            const std::size_t chunk = std::min(left, sizeof buffer);
            if (!ar_entry_uncompress(m_archive, buffer, chunk))
                return Result::Damaged;
            if (!sink.Put(buffer, chunk))
                return Result::WriteFailed;
            left -= chunk;
        }
        return Result::Ok;
    }

private:
    // The offsets are in the order of the entries.
    std::vector<std::pair<std::size_t, uint64_t>>::const_iterator Find(std::size_t index) const
    {
        auto it = std::lower_bound(m_offsets.begin(), m_offsets.end(), index,
                                   [](const auto& p, std::size_t wanted) { return p.first < wanted; });
        return it != m_offsets.end() && it->first == index ? it : m_offsets.end();
    }
    ar_stream* Copy(RarStream& stream, int scratch)
    {
        if (stream.Size() <= memoryCopyLimit) {
            m_memory.resize(std::size_t(stream.Size()));
            // A short read empties the copy, so that no partly filled buffer is offered as an
            // archive. The stream borrows this memory, so m_memory must not change until the
            // stream is closed.
            if (stream.ReadAt(0, m_memory.data(), m_memory.size()) != m_memory.size())
                m_memory.resize(0);
            return ar_open_memory(m_memory.data(), m_memory.size());
        }
        // A file without a name: nothing is left behind, whatever happens.
        const char* tmp = std::getenv("TMPDIR");
        // The caller's scratch folder comes first. Where there is none, or it cannot hold a
        // nameless file, TMPDIR and then "/tmp" serve instead.
        if (scratch != -1)
            m_fd = ::openat(scratch, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (m_fd == -1)
            m_fd = ::open(tmp && *tmp ? tmp : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (m_fd == -1)
            return nullptr;
        std::vector<uint8_t> buffer(1024 * 1024);
        for (uint64_t at = 0; at < stream.Size();) {
            const std::size_t got = stream.ReadAt(at, buffer.data(), buffer.size());
            // Without this, a read that yields nothing would leave the position unchanged and loop
            // forever.
            if (got == 0)
                break;
            for (std::size_t done = 0; done < got;) {
                ssize_t put = ::write(m_fd, buffer.data() + done, got - done);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    return nullptr;
                done += std::size_t(put);
            }
            at += got;
        }
        // A nameless file can still be opened through its descriptor's path. That opening has its
        // own position at the start, so m_fd, now at the end, needs no rewinding.
        const std::string path = "/proc/self/fd/" + std::to_string(m_fd);
        return ar_open_file(path.c_str());
    }

    std::string m_password;
    // Pairs of entry index and header offset, rising by index, as the binary search in Find
    // requires.
    std::vector<std::pair<std::size_t, uint64_t>> m_offsets;
    std::string m_memory;
    int m_fd = -1;
    ar_stream* m_stream = nullptr;
    ar_archive* m_archive = nullptr;
};

Decoder::Decoder(RarRun& run, const SetScan& scan, int scratch) : m_run(run), m_scan(scan), m_scratch(scratch) {}

Decoder::~Decoder() = default;

// Builds the function that BuildPlain uses to get a part's key. It holds its own copy of the
// password, but refers to the run's key cache, which must outlive it.
RarPartKey Decoder::KeysFor(const std::string& password)
{
    RarKeyCache& keys = m_run.keys;
    const RarFormat format = m_scan.format;
    return [&keys, format, password](const RarHeader& part) -> std::optional<RarCipherKey> {
        // No key is given for a part that is not encrypted, uses an unknown cipher or has no salt.
        if (!part.encrypted || !part.cipherKnown || !part.hasSalt)
            return std::nullopt;
        if (format == RarFormat::Rar4)
            return keys.Rar3(password, part.salt.data());
        // Here the IV comes from the part's header; in the older format above it comes out of the
        // derivation together with the key.
        RarCipherKey key;
        key.key = keys.Rar5(password, part.salt.data(), part.kdfLog2).key;
        key.bits = 256;
        key.iv = part.iv;
        return key;
    };
}

bool Decoder::FirstSolidFileDecodes(const std::string& password)
{
    for (std::size_t i = 0; i < m_scan.entries.size(); ++i) {
        const RarHeader& h = m_scan.entries[i].first();
        if (h.directory || h.link != RarLinkKind::None)
            continue;
        // A first file that is plain proves nothing about the password. Refusing one marked solid
        // also keeps Run, called below, from coming back here, since it does so only for solid
        // entries.
        if (h.solid || !h.encrypted)
            return false;
        // The data goes nowhere and only the result counts, though the run still gets its block
        // reports.
        Sink nowhere{m_run};
        std::string detail;
        return Run(i, nowhere, password, &detail) == Result::Ok;
    }
    return false;
}

bool Decoder::OnePlainFile()
{
    // The answer is worked out once and kept. The file may be read in place only if there is a
    // single volume, its headers are plain, and no entry is encrypted or split across volumes.
    if (!m_onePlainFile)
        m_onePlainFile = m_scan.inPlace && m_scan.volumes.size() == 1 && !m_run.cmd.HeadersEncrypted &&
                         std::none_of(m_scan.entries.begin(), m_scan.entries.end(), [](const SetEntry& e) {
                             return e.first().encrypted || e.first().splitBefore || e.last().splitAfter;
                         });
    return *m_onePlainFile;
}

bool Decoder::UseUnarr(const SetEntry& entry) const
{
    // RAR 5 never qualifies. In the older format, solid archives do, and so do entries below
    // version 29 unless their method is 0x30: version 20 with another method comes here, version
    // 29 goes to libarchive first.
    return m_scan.format == RarFormat::Rar4 &&
           (m_scan.solid || (entry.first().method != 0x30 && entry.first().version < 29));
}

Decoder::Result Decoder::Decode(std::size_t index, int fd, const std::string& password, std::string* detail)
{
    Sink sink{m_run};
    sink.fd = fd;
    return Run(index, sink, password, detail);
}

// The string is appended to and not cleared first, so it should come in empty. Past 64 KiB the
// text stops growing, but the entry is still decoded and checked to its end.
Decoder::Result Decoder::ReadAll(std::size_t index, const std::string& password, std::string* data, std::string* detail)
{
    Sink sink{m_run};
    sink.into = data;
    return Run(index, sink, password, detail);
}

Decoder::Result Decoder::Run(std::size_t index, Sink& sink, const std::string& password, std::string* detail)
{
    const SetEntry& entry = m_scan.entries[index];
    const RarHeader& h = entry.first();
    const bool rar5 = m_scan.format == RarFormat::Rar5;
    if (h.methodUnknown) {
        *detail = rar5 ? "RAR 7 compression" : "RAR 1.5 compression";
        return Result::Unsupported;
    }
    const Rar5Secrets* secrets = nullptr;
    if (h.encrypted) {
        if (!h.cipherKnown) {
            *detail = rar5 ? "an unknown RAR 5 encryption" : "the encryption of RAR 1.5 and 2.0";
            return Result::Unsupported;
        }
        if (rar5) {
            // Taken from the last part, because the checksums these secrets unlock are stored
            // there. The pointer stays good when the next line adds another derivation to the
            // cache.
            secrets = &m_run.keys.Rar5(password, entry.last().salt.data(), entry.last().kdfLog2);
            // Tested on the first part before any decoding, so a wrong password is found without
            // writing a byte.
            if (h.hasCheck && !Rar5CheckMatches(m_run.keys.Rar5(password, h.salt.data(), h.kdfLog2), h.check.data()))
                return Result::WrongPassword;
        }
    }
    // The decoders check no BLAKE2sp hash, and one keyed with the password would mean
    // nothing to them: it is checked here.
    const bool checkBlake2 = rar5 && entry.last().hasBlake2 && (!entry.last().macChecksums || secrets);
    // Must come before the first block, as the hash has to cover all of the data.
    if (checkBlake2)
        sink.HashWithBlake2();
    // Plain entries use an empty key, and the readers compare passwords only for encrypted ones,
    // so a reader built for either kind can serve a plain entry it holds.
    const std::string& key = h.encrypted ? password : std::string();
    Result result = Result::Damaged;
    auto viaUnarr = [&] {
        if (!m_unarr || !m_unarr->Holds(index) || (h.encrypted && m_unarr->Password() != key)) {
            // The old reader goes first, so that two joined copies do not exist at once.
            m_unarr.reset();
            const bool onePlainFile = OnePlainFile();
            // In a solid archive an entry depends on those before it, so the whole set is joined;
            // otherwise this entry alone is enough.
            const std::size_t from = m_scan.solid ? 0 : index;
            const std::size_t to = m_scan.solid ? m_scan.entries.size() : index + 1;
            // When the file is read in place, Unarr takes its offsets from the scan and does not
            // look at the empty plain archive.
            RarPlain plain = onePlainFile ? RarPlain() : BuildPlain(m_scan, from, to, KeysFor(key));
            m_unarr = std::make_unique<Unarr>(m_scan, std::move(plain), onePlainFile, key, m_scratch);
        }
        return m_unarr->Read(index, sink);
    };
    // The last part carries the checksum of the whole file.
    auto verified = [&](Result r) {
        const RarHeader& last = entry.last();
        if (r != Result::Ok)
            return r;
        // A decoder may report success after too few or too many bytes, so the count is checked
        // before the checksums.
        if (last.unpackedSizeKnown && sink.written != h.unpackedSize)
            return Result::Damaged;
        if (last.hasCrc) {
            // A tweaked checksum is not the plain CRC, so the computed value goes through the same
            // keyed step before the comparison.
            uint32_t crc = uint32_t(sink.crc);
            if (rar5 && last.encrypted && last.macChecksums && secrets)
                crc = Rar5MacCrc(crc, secrets->hashKey);
            if (crc != last.crc)
                return Result::Damaged;
        }
        if (checkBlake2) {
            // Takes the digest, which ends the hash state; a second decoder gets a new one from
            // Restart.
            std::array<uint8_t, 32> hash = sink.Blake2();
            if (last.macChecksums)
                hash = Rar5MacHash(hash.data(), secrets->hashKey);
            if (hash != last.blake2)
                return Result::Damaged;
        }
        return Result::Ok;
    };
    if (StoredAlone(entry)) {
        result = verified(ReadStored(entry.parts.front(), sink));
    } else if (UseUnarr(entry)) {
        result = verified(viaUnarr());
    } else {
        if (!m_libarchive || !m_libarchive->CanReach(index) || (h.encrypted && m_libarchive->Password() != key)) {
            m_libarchive.reset();
            std::size_t from = m_scan.solid ? 0 : index;
            std::size_t to = m_scan.entries.size();
            // Apart from solid archives an encrypted entry goes alone: keys are derived
            // only for what is read. Plain ones go a batch at a time, so that the
            // plain archive never holds more than a batch of headers.
            if (!m_scan.solid) {
                // The batch grows until it holds 1024 entries, meets an encrypted one or reaches
                // the end. From index 10 of 5000 plain entries, to stops at 1034 and entries 10 to
                // 1033 go together.
                to = index + 1;
                if (!h.encrypted)
                    while (to < m_scan.entries.size() && to - index < plainBatch && !m_scan.entries[to].first().encrypted)
                        ++to;
            }
            m_libarchive = std::make_unique<Libarchive>(BuildPlain(m_scan, from, to, KeysFor(key)), key);
        }
        // A libarchive reader only moves forward, so reading entries in rising order keeps using
        // the same one, while going back builds another.
        result = verified(m_libarchive->Read(index, sink, detail));
        // libarchive gets some large RAR 3 entries wrong: libunarr has the last word.
        if (!rar5 && (result == Result::Damaged || result == Result::Unsupported) && sink.Restart())
            result = verified(viaUnarr());
    }
    // Without a check value, a wrong password shows only as data that does not check.
    if (result == Result::Damaged && h.encrypted && !(rar5 && h.hasCheck)) {
        // Solid RAR 4 data runs on from file to file, and the cipher's padding after
        // each one breaks it: where the first file decodes, the password is right.
        if (!rar5 && m_scan.solid && h.solid && FirstSolidFileDecodes(password)) {
            *detail = "encrypted solid RAR 4 data after its first file";
            return Result::Unsupported;
        }
        return Result::WrongPassword;
    }
    return result;
}

bool Decoder::StoredAlone(const SetEntry& entry) const
{
    // True when the entry's bytes lie unencrypted and in one piece in a single volume, so that
    // copying them is all the decoding there is. Differing packed and unpacked sizes rule this
    // out.
    const RarHeader& h = entry.first();
    return !m_scan.solid && entry.parts.size() == 1 && !entry.incomplete && !entry.continuesFromMissing &&
           !h.encrypted && !h.splitBefore && !h.splitAfter && !h.methodUnknown && IsStored(h, m_scan.format) &&
           (!h.unpackedSizeKnown || h.packedSize == h.unpackedSize);
}

Decoder::Result Decoder::ReadStored(const RarPart& part, Sink& sink)
{
    const RarHeader& h = part.header;
    // Holding the shared pointer keeps the volume open for the whole copy.
    const std::shared_ptr<RarInput> volume = m_scan.files->Volume(part.volume);
    // Written as a subtraction so that an offset and size near the 64-bit limit cannot wrap round
    // and pass.
    if (!volume || h.dataOffset > volume->Size() || h.packedSize > volume->Size() - h.dataOffset)
        return Result::Damaged;
    // Made for the first entry that has data and kept for later ones. An empty entry needs no
    // buffer, because the loop below does not run.
    if (h.packedSize > 0 && !m_storedBuffer)
        m_storedBuffer = std::make_unique<char[]>(blockSize);
    for (uint64_t done = 0; done < h.packedSize;) {
        // Full blocks and then the rest: 150000 bytes go as 65536, 65536 and 18928.
        const std::size_t want = std::size_t(std::min<uint64_t>(blockSize, h.packedSize - done));
        // The range was checked against the volume's size above, so a short read here means that
        // the data cannot be had and counts as damage.
        if (volume->ReadAt(h.dataOffset + done, m_storedBuffer.get(), want) != want)
            return Result::Damaged;
        if (!sink.Put(m_storedBuffer.get(), want))
            return Result::WriteFailed;
        done += want;
    }
    return Result::Ok;
}

}  // namespace rar
