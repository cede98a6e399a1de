// Input from and output to files, by path or by the caller's descriptor.

#include "XadInternal.h"

#include "VFMadeItems.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// At least twice kAlign, which the small reads in fileRead depend on.
constexpr uint64_t kCache = 16384;
constexpr uint64_t kAlign = 8192;

// State of one input file. The cache holds the file bytes from cacheStart up to, not including,
// cacheEnd; equal values, as in freshly cleared memory, mean it is empty. own tells whether
// XHC_FREE closes the descriptor.
struct FileInput {
    int fd;
    bool own;
    uint64_t cacheStart;
    uint64_t cacheEnd;
    uint8_t cache[kCache];
};

// pread keeps us independent of the descriptor's own file position.
bool readAt(int fd, uint8_t* buffer, uint64_t size, uint64_t offset)
{
    while (size) {
        // One call asks for at most 1 GiB, so the count fits the types of pread on narrower
        // platforms too.
        const size_t step = size_t(std::min<uint64_t>(size, 1u << 30));
        const ssize_t n = pread(fd, buffer, step, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the range was complete. That is a failure, as callers
        // rely on getting the full size.
        if (n <= 0)
            return false;
        buffer += n;
        size -= uint64_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// Serves the front of the request from the cache, then fetches the rest either straight into the
// caller's buffer or through a refilled cache. The request's position moves only when the whole
// read succeeded.
int32_t fileRead(xadArchiveInfo* ai, xadHookRequest* req, FileInput* in)
{
    const uint64_t size = req->bufferSize;
    if (req->position > ai->inputSize || size > ai->inputSize - req->position)
        return XERR_READ_INPUT;
    auto* out = static_cast<uint8_t*>(req->buffer);
    uint64_t position = req->position;
    uint64_t left = size;
    if (position >= in->cacheStart && position < in->cacheEnd) {
        const uint64_t n = std::min(left, in->cacheEnd - position);
        std::memcpy(out, in->cache + (position - in->cacheStart), n);
        out += n;
        position += n;
        left -= n;
    }
    // A rest larger than the cache is read without a detour, and its tail is kept for short steps
    // back. For 20000 bytes at 1000, the last 16384 are stored as the range 4616 to 21000.
    if (left > kCache) {
        if (!readAt(in->fd, out, left, position))
            return XERR_READ_INPUT;
        std::memcpy(in->cache, out + left - kCache, kCache);
        in->cacheStart = position + left - kCache;
        in->cacheEnd = position + left;
    } else if (left) {
        // Small reads start at a multiple of 8192 so that neighbours before them are cached as
        // well: 100 bytes at 10000 load 8192 to 24576 and are copied from cache offset 1808. From
        // 8192 bytes on, rounding down could push the end out of the cache, so the fill starts at
        // the position itself.
        const uint64_t start = left < kAlign ? position / kAlign * kAlign : position;
        // Shortened at the end of the input. The wanted bytes are still covered, because the check
        // at the top keeps them inside inputSize.
        const uint64_t fill = std::min(kCache, ai->inputSize - start);
        if (!readAt(in->fd, in->cache, fill, start)) {
            // The failed read may have overwritten part of the cache, so the range it used to
            // describe no longer holds.
            in->cacheStart = in->cacheEnd = 0;
            return XERR_READ_INPUT;
        }
        in->cacheStart = start;
        in->cacheEnd = start + fill;
        std::memcpy(out, in->cache + (position - start), left);
    }
    req->position += size;
    return 0;
}

// State of one output file. fd is -1 while there is none. own and path are set together, for a
// file the hook opened by name; a caller's descriptor is neither closed nor removed.
struct FileOutput {
    int fd;
    bool own;
    char* path;
};

// lstat looks at the link itself, so a dangling symbolic link counts as existing.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

uint32_t askAnswerError(uint32_t answer)
{
    // Tested before the skip bit: an answer without XPR_CONTINUE is a break even when XPR_SKIP is
    // set too.
    if (!(answer & XPR_CONTINUE))
        return XERR_USER_BREAK;
    if (answer & XPR_SKIP)
        return XERR_SKIPPED;
    return 0;
}

// Decides what to do with an existing path; the path may change by a rename answer.
int32_t settleExisting(xadLibraryBase* base, xadArchiveInfo* ai, std::string& path)
{
    // Each rename starts the check anew, since the new name may be taken as well.
    for (;;) {
        struct stat st;
        // Failure to look the path up counts as free, also when a parent folder is missing.
        // Opening the file then decides, and outputInit creates folders if needed.
        if (lstat(path.c_str(), &st) != 0)
            return 0;
        const bool regular = S_ISREG(st.st_mode);
        if (regular && (ai->flags & XAIF_OVERWRITE))
            return 0;
        // The hook is shown the string's own buffer. A different pointer afterwards is a new name
        // that this function owns and has to free on each path below.
        char* name = path.data();
        const uint32_t answer = callprogressFN(ai, regular ? XPS_EXISTS : XPS_NOT_A_FILE, XPM_ASK, &name, base);
        char* renamed = name != path.data() ? name : nullptr;
        if (int32_t err = int32_t(askAnswerError(answer))) {
            xadFreeObjectA(base, renamed, nullptr);
            return err;
        }
        if (answer & XPR_RENAME) {
            if (!renamed)
                return XERR_BAD_PARAMETERS;
            // Copies the name before it is freed.
            path = renamed;
            xadFreeObjectA(base, renamed, nullptr);
            continue;
        }
        xadFreeObjectA(base, renamed, nullptr);
        // Permission to overwrite applies to regular files; a folder, link or device at the path
        // ends in an error whatever the answer was.
        if (!regular)
            return XERR_NAME_IS_DIRECTORY;
        if (!(answer & XPR_OVERWRITE))
            return XERR_ALREADY_EXISTS;
        // Recorded in the flags so that later checks need not ask again; xadFileUnArcA and
        // xadDiskUnArcA restore the flags when their call ends.
        ai->flags |= XAIF_OVERWRITE;
        return 0;
    }
}

int openOutput(const std::string& path)
{
    // Never writes through a symbolic link; the mode is the usual one for new files.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int32_t makeFolders(xadLibraryBase* base, xadArchiveInfo* ai, const std::string& path)
{
    // Starting at index 1 passes over a leading slash, and the part after the last slash is left
    // out as the file's own name. For /a/b/c.txt the folders are /a and /a/b.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (folder.empty() || exists(folder))
            continue;
        if (!(ai->flags & XAIF_CREATE_FOLDERS)) {
            char* name = const_cast<char*>(folder.c_str());
            const uint32_t answer = callprogressFN(ai, XPS_FOLDER_MISSING, XPM_ASK, &name, base);
            // A rename has no use for folders, so a name put in by the hook is just released.
            if (name != folder.c_str())
                xadFreeObjectA(base, name, nullptr);
            if (int32_t err = int32_t(askAnswerError(answer)))
                return err;
            if (!(answer & XPR_CREATE_FOLDER))
                return XERR_CREATE_DIRECTORY;
            // One consent covers the remaining folders of the path.
            ai->flags |= XAIF_CREATE_FOLDERS;
        }
        // EEXIST is no failure: something else may have created the folder since the check above.
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return XERR_CREATE_DIRECTORY;
    }
    return 0;
}

int32_t outputInit(xadLibraryBase* base, xadArchiveInfo* ai, xadHookRequest* req)
{
    auto* out = static_cast<FileOutput*>(xadAllocVec(base, sizeof(FileOutput), XMEMF_CLEAR));
    if (!out)
        return XERR_OUT_OF_MEMORY;
    out->fd = ai->outFileHandle;
    // Stored before the steps that can fail, so that XHC_ABORT and XHC_FREE find the state after
    // an error. own is still false then, so an abort removes nothing.
    req->privateData = out;
    req->position = 0;
    // Without a name the caller's descriptor is used as it is, with nothing to settle or create.
    if (!ai->outFileName)
        return 0;
    std::string path = ai->outFileName;
    if (int32_t err = settleExisting(base, ai, path))
        return err;
    int fd = openOutput(path);
    if (fd < 0) {
        // A missing folder is the failure that can be cured here, so the folders are made and the
        // file is opened a second time, once.
        if (int32_t err = makeFolders(base, ai, path))
            return err;
        fd = openOutput(path);
        if (fd < 0)
            return XERR_OPEN_FAILED;
    }
    out->path = static_cast<char*>(xadAllocVec(base, path.size() + 1, 0));
    if (!out->path) {
        // out does not hold the descriptor yet, so XHC_FREE would not close it.
        close(fd);
        return XERR_OUT_OF_MEMORY;
    }
    std::memcpy(out->path, path.c_str(), path.size() + 1);
    out->fd = fd;
    out->own = true;
    return 0;
}

int32_t outputWrite(xadHookRequest* req, FileOutput* out)
{
    const auto* data = static_cast<const uint8_t*>(req->buffer);
    uint64_t left = req->bufferSize;
    // write may take less than offered, so the loop goes on with the rest. position advances after
    // the last byte, not for a partly failed request.
    while (left) {
        const ssize_t n = write(out->fd, data, size_t(std::min<uint64_t>(left, 1u << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return XERR_WRITE_OUTPUT;
        data += n;
        left -= uint64_t(n);
    }
    req->position += req->bufferSize;
    return 0;
}

// The file the hook opened goes, and only that one: whatever another put at
// its path meanwhile stays. The descriptor, still open, tells the file.
void removeOutput(const FileOutput* out)
{
    const std::string path = out->path;
    const std::size_t slash = path.rfind('/');
    // Splits the path for the folder-relative calls below: a.txt gives ".", /a.txt gives "/", and
    // /x/a.txt gives /x.
    const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Holding the folder open makes the identity check and the removal look in the same folder,
    // even if its path is renamed in between.
    const int folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    VFItemIdentity written, there;
    if (VFItemIdentity::of(out->fd, &written) && VFItemIdentity::at(folder, name.c_str(), &there)
        && written.sameItem(there))
        unlinkat(folder, name.c_str(), 0);
    close(folder);
}

}  // namespace

uint32_t InHookFH(Hook*, void* object, void* message)
{
    auto* ai = static_cast<xadArchiveInfo*>(object);
    auto* req = static_cast<xadHookRequest*>(message);
    auto* in = static_cast<FileInput*>(req->privateData);
    xadLibraryBase* base = ai->base;
    switch (req->command) {
    case XHC_INIT: {
        in = static_cast<FileInput*>(xadAllocVec(base, sizeof(FileInput), XMEMF_CLEAR));
        if (!in)
            return XERR_OUT_OF_MEMORY;
        // Set before the file is opened, so that XHC_FREE can release the state when opening
        // fails.
        req->privateData = in;
        req->position = 0;
        in->fd = ai->inFileHandle;
        if (ai->inFileName) {
            in->fd = open(ai->inFileName, O_RDONLY | O_CLOEXEC);
            if (in->fd < 0)
                return XERR_OPEN_FAILED;
            in->own = true;
        }
        return 0;
    }
    case XHC_READ:
        return in ? uint32_t(fileRead(ai, req, in)) : XERR_BAD_PARAMETERS;
    case XHC_SEEK: {
        uint64_t position = req->position;
        if (!xad::movePosition(position, req->seekOffset, ai->inputSize))
            return XERR_READ_INPUT;
        req->position = position;
        return 0;
    }
    case XHC_FULL_SIZE: {
        if (!in)
            return XERR_BAD_PARAMETERS;
        struct stat st;
        if (fstat(in->fd, &st) != 0)
            return XERR_READ_INPUT;
        off_t end = st.st_size;
        // Devices may report no useful st_size, so their length is found by seeking to the end.
        // The old position is put back because the descriptor may be the caller's. What cannot
        // seek, such as a pipe, fails here.
        if (!S_ISREG(st.st_mode)) {
            const off_t here = lseek(in->fd, 0, SEEK_CUR);
            end = lseek(in->fd, 0, SEEK_END);
            if (here < 0 || end < 0 || lseek(in->fd, here, SEEK_SET) < 0)
                return XERR_READ_INPUT;
        }
        req->seekOffset = int64_t(end);
        return 0;
    }
    case XHC_FREE:
        if (in) {
            if (in->own && in->fd >= 0)
                close(in->fd);
            xadFreeObjectA(base, in, nullptr);
            req->privateData = nullptr;
        }
        return 0;
    case XHC_ABORT:
        return 0;
    default:
        return XERR_UNSUPPORTED;
    }
}

uint32_t OutHookFH(Hook*, void* object, void* message)
{
    auto* ai = static_cast<xadArchiveInfo*>(object);
    auto* req = static_cast<xadHookRequest*>(message);
    auto* out = static_cast<FileOutput*>(req->privateData);
    xadLibraryBase* base = ai->base;
    switch (req->command) {
    case XHC_INIT:
        return uint32_t(outputInit(base, ai, req));
    case XHC_WRITE:
        return out && out->fd >= 0 ? uint32_t(outputWrite(req, out)) : XERR_WRITE_OUTPUT;
    case XHC_SEEK: {
        // Staying in place succeeds even on a pipe, where lseek would fail.
        if (!req->seekOffset)
            return 0;
        uint64_t position = req->position;
        // The limit is the largest signed 64-bit value, as file offsets are signed.
        if (!out || out->fd < 0 || !xad::movePosition(position, req->seekOffset, ~uint64_t(0) >> 1))
            return XERR_WRITE_OUTPUT;
        // Relative to the current place, because a caller's descriptor need not have started at 0
        // while the request's position did.
        if (lseek(out->fd, off_t(req->seekOffset), SEEK_CUR) < 0)
            return XERR_WRITE_OUTPUT;
        req->position = position;
        return 0;
    }
    case XHC_ABORT:
        if (out && out->own && out->fd >= 0) {
            // Removal comes before the close, since removeOutput identifies the file by its open
            // descriptor.
            if (!(ai->flags & XAIF_KEEP_PARTIAL))
                removeOutput(out);
            close(out->fd);
            // XHC_FREE follows an abort and must not close the same number again, which might by
            // then belong to another file.
            out->fd = -1;
        }
        return 0;
    case XHC_FREE:
        if (out) {
            if (out->own && out->fd >= 0)
                close(out->fd);
            xadFreeObjectA(base, out->path, nullptr);
            xadFreeObjectA(base, out, nullptr);
            req->privateData = nullptr;
        }
        return 0;
    default:
        return XERR_UNSUPPORTED;
    }
}
