#pragma once
// The one kind of failure the library reports: its text is the reason that
// the command prints after "hdiutil: VERB failed - ".

#include <stdexcept>
#include <string>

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

}  // namespace diskimage
