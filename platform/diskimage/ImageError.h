#pragma once
// The one kind of failure the library reports: its text is the reason that
// the command prints after "hdiutil: VERB failed - ".

#include <stdexcept>
#include <string>
#include <string_view>

namespace diskimage {

class ImageError : public std::runtime_error {
public:
    explicit ImageError(const std::string& reason, int error = 0) : std::runtime_error(reason), m_error(error) {}
    // The errno of a failed write to a destination, 0 for any other failure.
    int error() const { return m_error; }

private:
    int m_error;
};

// Reason texts that callers tell apart.
inline constexpr char kAuthenticationError[] = "Authentication error";
inline constexpr char kNotEnoughSpace[] = "not enough space";
inline constexpr char kNoEncryptedWorkingImage[] = "working images cannot be encrypted";
inline constexpr char kNoMountableFileSystems[] = "no mountable file systems";
// A listing its caller stopped.
inline constexpr char kCancelled[] = "cancelled";

// Bytes of the image itself that cannot be read where they lie: a chunk
// that does not decode or is cut short, stored bytes that two chunks
// share, a data fork that ends early. Readers name what such bytes held
// with these reasons.
inline constexpr char kDamagedZlibChunk[] = "a zlib chunk is damaged";
inline constexpr char kDamagedBzip2Chunk[] = "a bzip2 chunk is damaged";
inline constexpr char kDamagedAdcChunk[] = "an ADC chunk is damaged";
inline constexpr char kTruncatedRawChunk[] = "a raw chunk is truncated";
inline constexpr char kSharedChunk[] = "two chunks share their data in the image";
inline constexpr char kTruncatedImage[] = "the image is truncated";

// Whether the text (a reason, or an item named with its reason) tells of
// such bytes: what it names is lost with them, not merely left out here.
inline bool tellsOfDamagedImage(std::string_view text)
{
    for (const char* reason : {kDamagedZlibChunk, kDamagedBzip2Chunk, kDamagedAdcChunk, kTruncatedRawChunk, kSharedChunk,
                               kTruncatedImage})
        if (text.find(reason) != std::string_view::npos)
            return true;
    return false;
}

}  // namespace diskimage
