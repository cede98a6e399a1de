// The libunarr functions that the RAR engine decodes with.
#include "OnDemandLibrary.h"

#include <unarr.h>

namespace {
// Forwards the libunarr calls of the RAR engine to a library that is opened at the first of them,
// through this one shared constant.
constexpr OnDemandLibrary unarr(HALCYON_UNARR_SONAME);
}

extern "C" {
// Streams and archives are the library's own pointers, so what one forwarder returns can be passed
// to the next as it is.
HALCYON_ON_DEMAND(unarr, ar_stream*, ar_open_file, (const char* path), (path))
HALCYON_ON_DEMAND(unarr, ar_stream*, ar_open_memory, (const void* data, size_t length), (data, length))
HALCYON_ON_DEMAND(unarr, void, ar_close, (ar_stream * stream), (stream))
HALCYON_ON_DEMAND(unarr, ar_archive*, ar_open_rar_archive, (ar_stream * stream), (stream))
HALCYON_ON_DEMAND(unarr, void, ar_close_archive, (ar_archive * archive), (archive))
HALCYON_ON_DEMAND(unarr, bool, ar_parse_entry_at, (ar_archive * archive, off64_t offset), (archive, offset))
HALCYON_ON_DEMAND(unarr, size_t, ar_entry_get_size, (ar_archive * archive), (archive))
HALCYON_ON_DEMAND(unarr, bool, ar_entry_uncompress, (ar_archive * archive, void* buffer, size_t count),
                  (archive, buffer, count))
}
