#pragma once
// Reading of gzip and bzip2 archives: everything decoded before damage (a stream cut short, a
// bad checksum, corrupt data) is handed out first and only then the error, so that the entries
// before the damage can still be read.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class TarDecoder {
public:
    // Opens the file for the filter kind (gzip or bzip2): null with errno.
    static TarDecoder* open(int kind, const char* path);
    virtual ~TarDecoder();
    TarDecoder(const TarDecoder&) = delete;
    TarDecoder& operator=(const TarDecoder&) = delete;

    // Up to length plain bytes, fewer only at the end of the data or before damage; -1 with
    // errno once everything before the damage was handed out.
    long read(void* buffer, std::size_t length);
    // How far decoding has come in the file, in its own bytes.
    int64_t inputPosition() const { return m_fileRead - int64_t(m_avail); }
    // The plain bytes that a check has proven whole: up to the end of the last gzip member or
    // bzip2 stream whose check passed (data that is not gzip at all has none to fail), or all
    // that came out of a stream that was cut short and not damaged. What was handed out past
    // it before an error may be damaged.
    int64_t checkedOutput() const { return m_checked; }
    // Where the first gzip member or bzip2 stream that begins at or after `from` (lately read)
    // begins in the plain stream; -1 when none did so far.
    int64_t streamStartFrom(int64_t from) const;
    // Once the data has ended: whether the file holds bytes other than zeros after the last member
    // or stream, which gzip and bzip2 pass over. 1 or 0; -1 with errno when the file fails.
    int trailingData();

protected:
    TarDecoder() = default;
    // Decodes into out until it is full, the data ends (m_ended) or damage is met (m_error):
    // the bytes produced.
    virtual std::size_t decode(unsigned char* out, std::size_t length) = 0;
    // Reads more of the file after what is left unread: false with m_error set.
    bool fill();
    // A gzip member or bzip2 stream begins here in the plain stream.
    void noteStreamStart();
    void consume(std::size_t n)
    {
        m_next += n;
        m_avail -= n;
    }

    unsigned char* m_next = nullptr;  // the file's bytes read and not yet decoded
    std::size_t m_avail = 0;
    bool m_eof = false;    // the file has no more bytes
    bool m_ended = false;  // nothing more comes out
    int m_error = 0;       // told once everything before it was handed out
    int64_t m_output = 0;  // plain bytes decoded
    int64_t m_checked = 0;

private:
    bool start(const char* path);

    int m_fd = -1;
    int64_t m_fileRead = 0;
    std::vector<unsigned char> m_input;
    // What was decoded ahead of small reads, so that the decoder is not entered for every block.
    std::vector<unsigned char> m_ahead;
    std::size_t m_aheadPos = 0;
    std::size_t m_aheadLen = 0;
    // Where members or streams began in the plain stream, the latest many.
    std::deque<int64_t> m_starts;
};
