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

// Whether the text tells of such bytes: a reason (alone, or at the end of
// what led to it), an item named with its reason in parentheses, as
// "name (reason)" or "name (reason, with N items inside)", or a part of the
// volume that lost nodes with them. What it names is lost with them, not
// merely left out here. Only the end counts: a name may hold any words.
inline bool tellsOfDamagedImage(std::string_view text)
{
    if (!text.empty() && text.back() == ')') {
        text.remove_suffix(1);
        if (const std::size_t with = text.rfind(", with "); with != std::string_view::npos
            && (text.ends_with(" items inside") || text.ends_with(" 1 item inside")))
            text = text.substr(0, with);
        // A volume's tree that lost nodes: "the catalog (1 of its nodes
        // cannot be read: reason; the items whose records it held are not shown)".
        else if (const std::size_t said = text.rfind("; "); said != std::string_view::npos
                 && text.ends_with(" held are not shown"))
            text = text.substr(0, said);
    }
    for (const char* reason : {kDamagedZlibChunk, kDamagedBzip2Chunk, kDamagedAdcChunk, kTruncatedRawChunk, kSharedChunk,
                               kTruncatedImage}) {
        const std::string_view r(reason);
        if (text == r || text.ends_with(std::string(" (") + reason) || text.ends_with(std::string(": ") + reason))
            return true;
    }
    return false;
}

}  // namespace diskimage
