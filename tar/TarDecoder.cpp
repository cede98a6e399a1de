#include "TarDecoder.h"

#include "Tar.h"

#include <algorithm>
#include <bzlib.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr std::size_t kInput = std::size_t(1) << 17;
constexpr std::size_t kAhead = std::size_t(1) << 17;
// The most handed to one library call, whose counts are unsigned ints.
constexpr std::size_t kMaxCall = std::size_t(1) << 30;
// Member starts kept, the latest: more than can begin within what readers take ahead.
constexpr std::size_t kMaxStarts = std::size_t(1) << 18;

// Gzip members, one after another; data that is not gzip at all passes through as it stands.
class GzipDecoder final : public TarDecoder {
public:
    ~GzipDecoder() override
    {
        if (m_inflating)
            inflateEnd(&m_z);
    }

protected:
    std::size_t decode(unsigned char* out, std::size_t length) override
    {
        std::size_t produced = 0;
        while (produced < length && !m_ended && m_error == 0) {
            // Two bytes tell whether a member begins here.
            if (!m_inMember && !m_direct && m_avail < 2 && !m_eof) {
                fill();
                continue;
            }
            if (!m_started) {
                m_started = true;
                m_direct = !isMember();
            }
            if (m_direct) {
                if (m_avail == 0) {
                    m_eof ? void(m_ended = true) : void(fill());
                    continue;
                }
                const std::size_t take = std::min(m_avail, length - produced);
                std::memcpy(out + produced, m_next, take);
                consume(take);
                produced += take;
                m_output += int64_t(take);
                m_checked = m_output;
                continue;
            }
            if (!m_inMember) {
                // After a member only another member counts; anything else is ignored, as
                // gzip and tar do.
                if (!isMember()) {
                    m_ended = true;
                    break;
                }
                const int rc = m_inflating ? inflateReset(&m_z) : inflateInit2(&m_z, 15 + 16);
                if (rc != Z_OK) {
                    m_error = rc == Z_MEM_ERROR ? ENOMEM : EIO;
                    break;
                }
                m_inflating = true;
                m_inMember = true;
                noteStreamStart();
            }
            if (m_avail == 0) {
                if (m_eof) {
                    // The member is cut short. What came out of the part that is there is what
                    // the whole would give: damage of the data itself shows as other errors.
                    m_error = EIO;
                    m_checked = m_output;
                } else {
                    fill();
                }
                continue;
            }
            m_z.next_in = m_next;
            m_z.avail_in = uInt(std::min(m_avail, kMaxCall));
            m_z.next_out = out + produced;
            m_z.avail_out = uInt(std::min(length - produced, kMaxCall));
            const int rc = inflate(&m_z, Z_NO_FLUSH);
            const std::size_t consumed = std::size_t(m_z.next_in - m_next);
            const std::size_t made = std::size_t(m_z.next_out - (out + produced));
            consume(consumed);
            produced += made;
            m_output += int64_t(made);
            if (rc == Z_STREAM_END) {
                m_inMember = false;
                m_checked = m_output;
            }
            else if (rc == Z_MEM_ERROR)
                m_error = ENOMEM;
            else if ((rc != Z_OK && rc != Z_BUF_ERROR) || (consumed == 0 && made == 0))
                m_error = EIO;
        }
        return produced;
    }

private:
    bool isMember() const { return m_avail >= 2 && m_next[0] == 0x1F && m_next[1] == 0x8B; }

    z_stream m_z{};
    bool m_started = false;    // the first bytes were looked at
    bool m_direct = false;     // not gzip at all
    bool m_inMember = false;   // inside a member: its end must come before the file's
    bool m_inflating = false;  // the decoder was set up
};

// Bzip2 streams, one after another: the first must be one, and anything but another stream
// after a stream ends the data, as bzip2 reads it.
class BzipDecoder final : public TarDecoder {
public:
    ~BzipDecoder() override
    {
        if (m_decompressing)
            BZ2_bzDecompressEnd(&m_bz);
    }

protected:
    std::size_t decode(unsigned char* out, std::size_t length) override
    {
        std::size_t produced = 0;
        while (produced < length && !m_ended && m_error == 0) {
            if (!m_inStream) {
                if (m_avail < 3 && !m_eof) {
                    fill();
                    continue;
                }
                if (m_avail < 3 || std::memcmp(m_next, "BZh", 3) != 0) {
                    m_first ? void(m_error = EIO) : void(m_ended = true);
                    break;
                }
                if (m_decompressing)
                    BZ2_bzDecompressEnd(&m_bz);
                m_bz = {};
                const int rc = BZ2_bzDecompressInit(&m_bz, 0, 0);
                m_decompressing = rc == BZ_OK;
                if (rc != BZ_OK) {
                    m_error = rc == BZ_MEM_ERROR ? ENOMEM : EIO;
                    break;
                }
                m_inStream = true;
                m_first = false;
                noteStreamStart();
            }
            if (m_avail == 0 && !m_eof) {
                fill();
                continue;
            }
            m_bz.next_in = reinterpret_cast<char*>(m_next);
            m_bz.avail_in = unsigned(std::min(m_avail, kMaxCall));
            m_bz.next_out = reinterpret_cast<char*>(out + produced);
            m_bz.avail_out = unsigned(std::min(length - produced, kMaxCall));
            const int rc = BZ2_bzDecompress(&m_bz);
            const std::size_t consumed = std::size_t(reinterpret_cast<unsigned char*>(m_bz.next_in) - m_next);
            const std::size_t made = std::size_t(reinterpret_cast<unsigned char*>(m_bz.next_out) - (out + produced));
            consume(consumed);
            produced += made;
            m_output += int64_t(made);
            if (rc == BZ_STREAM_END) {
                m_inStream = false;
                m_checked = m_output;
            }
            else if (rc == BZ_MEM_ERROR)
                m_error = ENOMEM;
            else if (rc != BZ_OK)
                m_error = EIO;  // corrupt
            else if (consumed == 0 && made == 0) {
                // Cut short: the file ended inside the stream. A block comes out only once it is
                // all there, so what came out is what the whole would give.
                m_error = EIO;
                m_checked = m_output;
            }
        }
        return produced;
    }

private:
    bz_stream m_bz{};
    bool m_first = true;
    bool m_inStream = false;
    bool m_decompressing = false;
};

}  // namespace

TarDecoder* TarDecoder::open(int kind, const char* path)
{
    TarDecoder* decoder = nullptr;
    if (kind == TAR_FILTER_GZIP)
        decoder = new (std::nothrow) GzipDecoder;
    else if (kind == TAR_FILTER_BZIP)
        decoder = new (std::nothrow) BzipDecoder;
    else {
        errno = EINVAL;
        return nullptr;
    }
    if (!decoder) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!decoder->start(path)) {
        const int error = errno;
        delete decoder;
        errno = error;
        return nullptr;
    }
    return decoder;
}

bool TarDecoder::start(const char* path)
{
    try {
        m_input.resize(kInput);
        m_ahead.resize(kAhead);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    m_next = m_input.data();
    m_fd = ::open(path, O_RDONLY | O_CLOEXEC);
    return m_fd != -1;
}

TarDecoder::~TarDecoder()
{
    if (m_fd != -1)
        ::close(m_fd);
}

bool TarDecoder::fill()
{
    if (m_eof)
        return true;
    if (m_avail > 0 && m_next != m_input.data())
        std::memmove(m_input.data(), m_next, m_avail);
    m_next = m_input.data();
    for (;;) {
        const ssize_t n = ::read(m_fd, m_input.data() + m_avail, m_input.size() - m_avail);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_error = errno ? errno : EIO;
            return false;
        }
        m_eof = n == 0;
        m_avail += std::size_t(n);
        m_fileRead += n;
        return true;
    }
}

long TarDecoder::read(void* buffer, std::size_t length)
{
    auto* out = static_cast<unsigned char*>(buffer);
    length = std::min<std::size_t>(length, LONG_MAX);
    std::size_t done = 0;
    for (;;) {
        const std::size_t take = std::min(length - done, m_aheadLen - m_aheadPos);
        std::memcpy(out + done, m_ahead.data() + m_aheadPos, take);
        m_aheadPos += take;
        done += take;
        if (done == length || m_ended || m_error != 0)
            break;
        // A large read is decoded in place, without a copy.
        if (length - done >= m_ahead.size()) {
            done += decode(out + done, length - done);
            break;
        }
        m_aheadPos = 0;
        m_aheadLen = decode(m_ahead.data(), m_ahead.size());
    }
    if (done > 0 || m_error == 0)
        return long(done);
    errno = m_error;
    return -1;
}

void TarDecoder::noteStreamStart()
{
    if (!m_starts.empty() && m_starts.back() == m_output)
        return;
    m_starts.push_back(m_output);
    if (m_starts.size() > kMaxStarts)
        m_starts.pop_front();
}

int64_t TarDecoder::streamStartFrom(int64_t from) const
{
    const auto it = std::lower_bound(m_starts.begin(), m_starts.end(), from);
    return it == m_starts.end() ? -1 : *it;
}

int TarDecoder::trailingData()
{
    for (;;) {
        for (std::size_t i = 0; i < m_avail; ++i)
            if (m_next[i] != 0)
                return 1;
        consume(m_avail);
        if (m_eof)
            return 0;
        if (!fill()) {
            errno = m_error;
            return -1;
        }
    }
}
