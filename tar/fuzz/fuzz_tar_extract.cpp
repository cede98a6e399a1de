// Lists and extracts an archive of any bytes, through the filter that its first byte picks,
// into a fresh folder (by path, or by the last name into the open folder), and then once more
// through tar_extract_all; the same byte says whether reading gives up at a first block that is
// no header, as the models read a file named as one compressed file, and whether the archive is
// then copied as an edit copies it (all that follows its end read too) and the copy thrown
// away. Nothing may crash, hang, leak or land outside that folder.

#include "RemoveTree.h"
#include "Tar.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

namespace {

std::string g_root;

// Anything beside the archive and the destination came from a way out.
bool onlyOurs(const std::string& root)
{
    DIR* d = ::opendir(root.c_str());
    if (!d)
        return false;
    bool ok = true;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        ok = ok && (name == "." || name == ".." || name == "archive" || name == "dest");
    }
    ::closedir(d);
    return ok;
}

// What zlib's own reader makes of a gzip file: its length, or -1 where it fails.
int64_t gzipLength(const std::string& archive)
{
    gzFile in = gzopen(archive.c_str(), "rb");
    if (!in)
        return -1;
    static char buffer[1 << 16];
    int64_t length = 0;
    int n = 0;
    while ((n = gzread(in, buffer, sizeof buffer)) > 0)
        length += n;
    int code = Z_OK;
    gzerror(in, &code);
    gzclose(in);
    return n < 0 || code != Z_OK ? -1 : length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (g_root.empty()) {
        char pattern[] = "/tmp/fuzz-tar-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        g_root = pattern;
    }
    const int kind = data[0] % 4;
    const bool noLeadSearch = (data[0] >> 2) & 1;
    const bool copied = (data[0] >> 3) & 1;
    const std::string archive = g_root + "/archive";
    const std::string dest = g_root + "/dest";
    halcyon::test::removeTree(dest);
    if (FILE* f = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    _tar* t = tar_new(archive.c_str(), kind);
    // The plain stream also goes to a copy, as an opening keeps it; a gzip copy said to hold
    // the whole stream must be as long as zlib's own reader finds it.
    const int copy = ::memfd_create("plain", MFD_CLOEXEC);
    if (t && tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        if (copy != -1)
            tar_set_plain_copy(t, copy, int64_t(1) << 20);
        if (noLeadSearch)
            tar_set_lead_search(t, 0);
        tar_set_destination(t, dest.c_str());
        ::mkdir(dest.c_str(), 0700);
        const int folder = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        static char memory[1 << 16];
        int entries = 0;
        for (; entries < 200 && tar_header_read(t); ++entries) {
            std::string path = tar_header_get_pathname(t);
            tar_header_get_linkname(t);
            tar_header_get_mode(t);
            tar_header_get_size(t);
            tar_header_get_mtime(t);
            // Every other regular entry, sparse ones too, into memory.
            if (entries % 2 && tar_header_is_regular(t)) {
                tar_extract_to_mem(t, memory, sizeof memory);
            } else if (entries % 4 == 2) {
                const std::string name = path.substr(path.find_last_of('/') + 1);
                if (tar_extract_at(t, folder, name.c_str(), (dest + "/" + name).c_str()) == -1
                    && tar_header_is_regular(t))
                    tar_skip_regular_file(t);
            } else if (tar_extract_to_file(t, (dest + "/" + path).c_str()) == -1 && tar_header_is_regular(t))
                tar_skip_regular_file(t);
        }
        if (folder != -1)
            ::close(folder);
        if (copy != -1 && kind == TAR_FILTER_GZIP && tar_plain_copy_holds_stream(t)) {
            struct stat st {};
            if (::fstat(copy, &st) != 0 || st.st_size != gzipLength(archive))
                std::abort();
        }
        // Once more as the library extracts everything beneath a prefix, when that is few.
        if (entries < 200 && t->read_result == 0) {
            // As the models look past the end for another archive joined to this one.
            bool reachedEnd = false;
            bool headerFollows = false;
            tar_read_to_end(t, int64_t(1) << 20, &reachedEnd, &headerFollows);
            if (tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES))
                tar_extract_all(t, dest.c_str());
        }
    }
    tar_free(t);
    if (copy != -1)
        ::close(copy);
    if (copied) {
        _tar* w = tar_new(archive.c_str(), kind);
        if (w && tar_reset(w, TAR_MODE_DELETE, TAR_OPT_LONG_NAMES))
            tar_delete_files(w, nullptr, 0);
        tar_set_cancel(w, 1);
        tar_free(w);
    }
    if (!onlyOurs(g_root))
        std::abort();
    return 0;
}
