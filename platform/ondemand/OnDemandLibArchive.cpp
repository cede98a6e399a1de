// The libarchive functions that the RAR engine decodes with.
#include "OnDemandLibrary.h"

#include <archive.h>

namespace {
// Forwards the libarchive calls of the RAR engine to a library that is opened at the first of
// them. The functions share this one constant, and each keeps the address it looked up for its
// later calls.
constexpr OnDemandLibrary libarchive(HALCYON_LIBARCHIVE_SONAME);
}

extern "C" {
// The callback setters pass the program's function pointers on unchanged, so libarchive calls
// those functions directly, with no forwarder between. Handles and error strings also come back
// just as the library returned them, so its own rules on ownership and lifetime still hold.
HALCYON_ON_DEMAND(libarchive, struct archive*, archive_read_new, (void), ())
HALCYON_ON_DEMAND(libarchive, int, archive_read_free, (struct archive * a), (a))
HALCYON_ON_DEMAND(libarchive, const char*, archive_error_string, (struct archive * a), (a))
HALCYON_ON_DEMAND(libarchive, int, archive_read_support_format_rar, (struct archive * a), (a))
HALCYON_ON_DEMAND(libarchive, int, archive_read_support_format_rar5, (struct archive * a), (a))
HALCYON_ON_DEMAND(libarchive, int, archive_read_set_callback_data, (struct archive * a, void* data), (a, data))
HALCYON_ON_DEMAND(libarchive, int, archive_read_set_read_callback, (struct archive * a, archive_read_callback* f),
                  (a, f))
HALCYON_ON_DEMAND(libarchive, int, archive_read_set_skip_callback, (struct archive * a, archive_skip_callback* f),
                  (a, f))
HALCYON_ON_DEMAND(libarchive, int, archive_read_set_seek_callback, (struct archive * a, archive_seek_callback* f),
                  (a, f))
HALCYON_ON_DEMAND(libarchive, int, archive_read_open1, (struct archive * a), (a))
HALCYON_ON_DEMAND(libarchive, int, archive_read_next_header, (struct archive * a, struct archive_entry** entry),
                  (a, entry))
HALCYON_ON_DEMAND(libarchive, int, archive_read_data_block,
                  (struct archive * a, const void** buffer, size_t* size, la_int64_t* offset), (a, buffer, size, offset))
}
