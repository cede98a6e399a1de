#include "HfsNames.h"

#include "Bytes.h"

#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <vector>

namespace diskimage {

namespace {

// NFC limited to the characters HFS+ decomposes: the general punctuation to
// CJK symbols range and the compatibility ideographs stay as stored, so a
// name goes back to the volume unchanged.
const UNormalizer2* hfsComposer()
{
    static const UNormalizer2* composer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
        static const UChar pattern[] = u"[^\\u2000-\\u2FFF\\uF900-\\uFAFF\\U0002F800-\\U0002FAFF]";
        USet* set = uset_openPattern(pattern, -1, &status);
        if (U_FAILURE(status))
            return static_cast<const UNormalizer2*>(nullptr);
        uset_freeze(set);
        const UNormalizer2* filtered = unorm2_openFiltered(nfc, set, &status);
        return U_SUCCESS(status) ? filtered : nullptr;
    }();
    return composer;
}

}  // namespace

bool hfsNameToUtf8(const unsigned char* p, std::size_t units, std::string& out)
{
    std::vector<UChar> name(units);
    bool intact = true;
    for (std::size_t i = 0; i < units; ++i) {
        UChar c = UChar(be16(p + 2 * i));
        const bool high = c >= 0xD800 && c < 0xDC00;
        const bool low = c >= 0xDC00 && c < 0xE000;
        if (high && i + 1 < units && be16(p + 2 * (i + 1)) >= 0xDC00 && be16(p + 2 * (i + 1)) < 0xE000) {
            name[i] = c;
            name[i + 1] = UChar(be16(p + 2 * (i + 1)));
            ++i;
            continue;
        }
        if (high || low) {
            intact = false;
            c = 0xFFFD;
        }
        name[i] = c;
    }
    std::vector<UChar> composed(units + 16);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    if (const UNormalizer2* composer = hfsComposer()) {
        length = unorm2_normalize(composer, name.data(), int32_t(units), composed.data(), int32_t(composed.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            composed.resize(std::size_t(length));
            status = U_ZERO_ERROR;
            length = unorm2_normalize(composer, name.data(), int32_t(units), composed.data(), int32_t(composed.size()), &status);
        }
    }
    if (!hfsComposer() || U_FAILURE(status)) {
        composed = name;
        length = int32_t(units);
    }
    out.assign(std::size_t(length) * 3, '\0');
    int32_t bytes = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), int32_t(out.size()), &bytes, composed.data(), length, &status);
    out.resize(U_SUCCESS(status) ? std::size_t(bytes) : 0);
    return intact && U_SUCCESS(status);
}

}  // namespace diskimage
