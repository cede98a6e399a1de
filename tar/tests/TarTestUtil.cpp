/*
 * Runs whole archives through the tar engine for the tests, and builds headers and pax records by
 * hand for cases that no ordinary writer makes. createArchive, engineListing and extractAll each
 * open a handle, reset it to a mode, go through the entries and free it, so no engine state passes
 * from one call to the next. Python and sha1sum look at the files on disk without the engine. For
 * hand-made archives, octalSize fills the size field for rawHeader, which finishes with
 * withChecksum, and blockPadded keeps the next header on a 512-byte boundary.
 */
#include "TarTestUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace tartest {

const char* tarOption(int kind)
{
    switch (kind) {
    case TAR_FILTER_GZIP: return "-z";
    case TAR_FILTER_BZIP: return "-j";
    case TAR_FILTER_LZW: return "-Z";
    // A real option rather than an empty string, so callers can put the result into a command line
    // for each kind. It keeps tar from choosing a compression by the archive's suffix.
    default: return "--no-auto-compress";
    }
}

const char* extension(int kind)
{
    switch (kind) {
    case TAR_FILTER_GZIP: return ".tar.gz";
    case TAR_FILTER_BZIP: return ".tar.bz2";
    case TAR_FILTER_LZW: return ".tar.Z";
    default: return ".tar";
    }
}

::testing::AssertionResult createArchive(const std::string& archive, int kind, const std::vector<Item>& items, int level)
{
    // The archive exists as an empty file before the engine opens it, whatever was there before.
    writeFile(archive, "");
    _tar* t = tar_new(archive.c_str(), kind);
    if (!t)
        return ::testing::AssertionFailure() << "tar_new: " << std::strerror(errno);
    // A negative level, the default, leaves the engine's own setting alone.
    if (level >= 0)
        tar_set_filter_compression(t, level);
    if (!tar_reset(t, TAR_MODE_CREATE, TAR_OPT_LONG_NAMES)) {
        tar_free(t);
        return ::testing::AssertionFailure() << "tar_reset: " << std::strerror(errno);
    }
    for (const Item& item : items) {
        if (!tar_append_file(t, item.disk.c_str(), item.name.c_str())) {
            // Saved first, because tar_free may change errno before the message is built.
            int error = errno;
            tar_free(t);
            return ::testing::AssertionFailure() << "append " << item.disk << ": " << std::strerror(error);
        }
    }
    bool ok = tar_append_eof(t);
    tar_free(t);
    return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "append_eof";
}

std::vector<std::string> engineListing(const std::string& archive, int kind, int* error, std::vector<std::string>* damaged)
{
    std::vector<std::string> lines;
    _tar* t = tar_new(archive.c_str(), kind);
    if (!t || !tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        if (error)
            *error = errno;
        tar_free(t);
        return lines;
    }
    // Cleared so that an old value can't pass for the cause of a failed read.
    errno = 0;
    while (tar_header_read(t)) {
        // The mask drops the file type bits: 0100644 is listed as 644.
        const unsigned mode = tar_header_get_mode(t);
        std::ostringstream line;
        line << tar_header_get_pathname(t) << "|" << t->header.typeflag << "|" << std::oct << (mode & 07777) << std::dec
             << "|" << (tar_header_is_regular(t) ? tar_header_get_size(t) : 0) << "|";
        if (t->header.typeflag == '1' || t->header.typeflag == '2')
            line << tar_header_get_linkname(t);
        lines.push_back(line.str());
        // As the models do: a failed skip shows in the next header read.
        if (tar_header_is_regular(t))
            tar_skip_regular_file(t);
        // A failed skip may have set errno. Clearing it leaves only what the next header read
        // sets, which is what *error reports after the loop.
        errno = 0;
    }
    // A failed read that left errno at 0 gives -1, so 0 always stands for a clean end.
    if (error)
        *error = t->read_result < 0 ? (errno ? errno : -1) : 0;
    // Copied out before tar_free, as the list belongs to the handle.
    if (damaged)
        *damaged = t->damaged_names;
    tar_free(t);
    return lines;
}

std::vector<std::string> extractAll(const std::string& archive, int kind, const std::string& dest, int* error)
{
    std::vector<std::string> failures;
    _tar* t = tar_new(archive.c_str(), kind);
    if (!t || !tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        if (error)
            *error = errno;
        tar_free(t);
        return {"open: " + std::string(std::strerror(errno))};
    }
    tar_set_destination(t, dest.c_str());
    while (tar_header_read(t)) {
        std::string path = tar_header_get_pathname(t);
        // A failure is noted and the loop goes on, so one bad entry doesn't hide the results of
        // those after it.
        if (tar_extract_to_file(t, (dest + "/" + path).c_str()) == -1)
            failures.push_back(path + ": " + std::strerror(errno));
    }
    if (error)
        *error = t->read_result < 0 ? errno : 0;
    tar_free(t);
    return failures;
}

std::string pythonProgram()
{
    // The system's own starts at once; a version manager's shim on PATH takes a second.
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

CommandResult python(const std::string& script, const std::vector<std::string>& args)
{
    // With -c, Python puts the arguments from sys.argv[1] onward.
    std::vector<std::string> argv{pythonProgram(), "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

std::vector<std::string> treeListing(const std::string& folder)
{
    // lstat describes links themselves, and os.walk doesn't enter linked folders. Sizes of
    // anything but regular files are given as 0, since those of folders vary between file systems.
    // Sorting removes the order of the directory, and fsencode restores names that aren't valid
    // UTF-8.
    static const char* script = R"(
import hashlib, os, stat, sys
root = sys.argv[1]
out = []
for dirpath, dirs, files in os.walk(root):
    for name in dirs + files:
        p = os.path.join(dirpath, name)
        st = os.lstat(p)
        rel = os.path.relpath(p, root)
        kind = 'd' if stat.S_ISDIR(st.st_mode) else 'l' if stat.S_ISLNK(st.st_mode) else 'f' if stat.S_ISREG(st.st_mode) else 'p' if stat.S_ISFIFO(st.st_mode) else 'o'
        link = os.readlink(p) if kind == 'l' else ''
        digest = ''
        if kind == 'f':
            h = hashlib.sha1()
            with open(p, 'rb') as f:
                for chunk in iter(lambda: f.read(1 << 20), b''):
                    h.update(chunk)
            digest = h.hexdigest()
        size = st.st_size if kind == 'f' else 0
        out.append('%s|%s|%d|%o|%s|%s' % (rel, kind, size, stat.S_IMODE(st.st_mode), link, digest))
for line in sorted(out):
    sys.stdout.buffer.write(os.fsencode(line) + b'\n')
)";
    CommandResult r = python(script, {folder});
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string sha1Of(const std::string& path)
{
    CommandResult r = runCommand({"sha1sum", path});
    // sha1sum prints the 40 hex digits first and the path after them; without the cut, equal files
    // at different paths would never compare equal.
    return r.output.substr(0, 40);
}

std::vector<Item> makeSourceTree(const std::string& root, bool full)
{
    std::vector<Item> items;
    const std::string top = root + "/top";
    // Notes the path on disk and the name in the archive; an empty argument stands for top itself.
    // The items keep the order of these calls, so a folder must be added before what is in it.
    auto add = [&](const std::string& relative) { items.push_back({top + (relative.empty() ? "" : "/" + relative), "top" + (relative.empty() ? "" : "/" + relative)}); };
    ::mkdir(top.c_str(), 0755);
    add("");
    writeFile(top + "/text.txt", sampleBytes(20000, 1, true));
    add("text.txt");
    writeFile(top + "/random.bin", sampleBytes(300000, 2, false));
    ::chmod((top + "/random.bin").c_str(), 0600);
    add("random.bin");
    writeFile(top + "/empty", "");
    add("empty");
    ::mkdir((top + "/sub").c_str(), 0750);
    add("sub");
    writeFile(top + "/sub/nested.txt", sampleBytes(1000, 3, true));
    add("sub/nested.txt");
    ::symlink("text.txt", (top + "/link").c_str());
    add("link");
    writeFile(top + "/hard1", sampleBytes(5000, 4, true));
    ::link((top + "/hard1").c_str(), (top + "/hard2").c_str());
    add("hard1");
    add("hard2");
    if (!full)
        return items;
    // The name alone is longer than the 100-byte name field. With top/ and the file below it the
    // path comes to 150 characters, and the link target further down has 153.
    const std::string longFolder(120, 'f');
    ::mkdir((top + "/" + longFolder).c_str(), 0755);
    add(longFolder);
    writeFile(top + "/" + longFolder + "/file-with-a-long-path.txt", sampleBytes(3000, 5, true));
    add(longFolder + "/file-with-a-long-path.txt");
    ::symlink(("../" + std::string(150, 't')).c_str(), (top + "/longlink").c_str());
    add("longlink");
    writeFile(top + "/\xc3\xbcn\xc3\xaf-\xe5\x90\x8d\xe5\x89\x8d.txt", "utf-8 name");
    add("\xc3\xbcn\xc3\xaf-\xe5\x90\x8d\xe5\x89\x8d.txt");
    writeFile(top + "/owned", "owned by nobody we know");
    // Only root may give a file away; for others it keeps the runner's ids. 5,000,000 is 23045500
    // in octal, eight digits where the id field has room for seven and a NUL.
    if (::geteuid() == 0 && ::chown((top + "/owned").c_str(), 300000, 5000000) != 0)
        ADD_FAILURE() << "chown";
    add("owned");
    ::mkfifo((top + "/fifo").c_str(), 0640);
    add("fifo");
    return items;
}

std::string rawHeader(const std::string& name, char type, const std::string& sizeField)
{
    std::string h(512, '\0');
    // Cut at 99 bytes, so at least one zero byte ends the name in its 100-byte field.
    std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 99));
    std::memcpy(h.data() + 100, "0000644", 8);
    std::memcpy(h.data() + 108, "0001750", 8);
    std::memcpy(h.data() + 116, "0001750", 8);
    // Copied as raw bytes, so a binary size goes in as well as an octal one.
    std::memcpy(h.data() + 124, sizeField.data(), std::min<std::size_t>(sizeField.size(), 12));
    std::memcpy(h.data() + 136, "14000000000", 12);
    h[156] = type;
    // Two literals, because "\000" in one would be read as a single zero byte instead of a zero
    // and two digits.
    std::memcpy(h.data() + 257, "ustar\0" "00", 8);
    // The checksum covers all the other fields, so it has to come last.
    return withChecksum(std::move(h));
}

std::string withChecksum(std::string header)
{
    // The field counts as eight spaces in the sum, the same rule that plainChecksum follows.
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    // Summed as unsigned char, as plain char may be signed and bytes from 0x80 up would then be
    // subtracted. Only the first block counts, so the string may go on with data.
    for (unsigned char c : header.substr(0, 512))
        sum += c;
    // The largest sum, 512 * 255 = 130,560, still fits six octal digits. They and the NUL take
    // seven bytes, and the eighth stays a space.
    std::snprintf(header.data() + 148, 8, "%06o", sum);
    return header;
}

void keepAsSeed(const std::string& name, const std::string& bytes)
{
    const char* seeds = std::getenv("HALCYON_FUZZ_SEEDS");
    if (!seeds || !*seeds)
        return;
    ::mkdir(seeds, 0755);
    writeFile(std::string(seeds) + "/" + name, bytes);
}

std::string octalSize(uint64_t size)
{
    char field[13];
    // Eleven digits and the NUL fill the 12 bytes for sizes below 8 GiB; 16 MiB gives 00100000000.
    std::snprintf(field, sizeof field, "%011llo", (unsigned long long)size);
    return std::string(field, 12);
}

std::string blockPadded(std::string data)
{
    // Rounds up to whole blocks: 5 bytes become 512, while 512 and 0 stay as they are.
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}

std::string paxRecord(const std::string& key, const std::string& value)
{
    const std::string body = " " + key + "=" + value + "\n";
    // The length counts its own digits, so it is raised until it agrees with itself. For
    // size=16777221 the body is 15 bytes: 16 fails, since two digits make 17, and 17 holds.
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length)
        ++length;
    return std::to_string(length) + body;
}

std::vector<std::string> sortedNames(std::vector<std::string> names)
{
    for (std::string& n : names) {
        // A name that is only "/" is kept. "./a/" loses its slash here and its "./" below, and
        // becomes "a".
        while (n.size() > 1 && n.back() == '/')
            n.pop_back();
        if (n.rfind("./", 0) == 0)
            n = n.substr(2);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // A final line break adds no empty line, but blank lines within the text are kept.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

}  // namespace tartest
