/*
 * Carries an archive's bytes to and from a single file, a caller's stream or a series of numbered
 * volumes. Open picks the segment mode; writes then pass through one buffer, and for volumes
 * AssureFree first makes room, moving to the next disk when needed. Reads cross volumes through
 * ChangeDisk. An existing single file can be edited in a private copy: BeginSafeEdit puts the
 * copy's descriptor into the internal file, CommitSafeEdit renames the copy over the original, and
 * DiscardSafeEdit drops it. Close flushes and commits, or discards after an exception.
 */
#include "ZipStorage.h"

#include "ZipAssert.h"
#include "ZipCallback.h"
#include "ZipException.h"
#include "ZipPathComponent.h"
#include "ZipPlatform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

const char CZipStorage::m_gszExtHeaderSignat[4] = {0x50, 0x4B, 0x07, 0x08};

namespace {

// The path with its extension (after the last dot of the last component) replaced.
CZipString withExtension(const CZipString& path, const CZipString& extension)
{
    std::size_t slash = path.rfind('/');
    std::size_t nameStart = slash == CZipString::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    // A dot in a folder name does not count: in "a.b/c" the dot at 1 lies before the name's start
    // at 4, so "z01" gives "a.b/c.z01".
    CZipString base = dot == CZipString::npos || dot < nameStart ? path : path.Left(dot);
    if (extension.empty())
        return base;
    return base + "." + extension;
}

// Gives the part after the dot, without the dot: "d.x/a.zip" yields "zip", while "d.x/a" yields
// nothing because its last dot belongs to the folder.
CZipString extensionOf(const CZipString& path)
{
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == CZipString::npos || (slash != CZipString::npos && dot < slash))
        return CZipString();
    return path.Mid(dot + 1);
}

// errno values with which copy_file_range turns down a pair of files (another
// file system, a kernel without it, a file it cannot copy); a plain copy does
// the work then. Anything else, such as a full disk, is the copy's own error.
bool kernelRefuses(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Passed by reference through the copyRange calls of one copy, so that a refusal by the kernel and
// the allocated buffer carry over from piece to piece. The two offsets start afresh in each call.
struct CopyState {
    bool kernel = true;         // copy_file_range until it turns the files down once
    std::vector<char> buffer;   // for plain reads and writes after that
    loff_t unsent = 0;          // start of the copied bytes not yet handed to write-back
    loff_t kept = 0;            // start of the original's copied bytes still cached
};

// Every few MiB of a copy: write-back of the copied bytes starts while the copy
// goes on, so that the flush before the commit finds little left to write; and
// the original's copied bytes leave the cache, since the commit throws them
// away (freeing them then, all at once, would hold up the replacement).
void afterCopied(int from, loff_t in, int to, loff_t out, CopyState& state, bool all)
{
    constexpr loff_t step = loff_t(8) << 20;
    // With all set, a single outstanding byte is enough to go on, which covers the tail of a copy.
    // Zero bytes must still return here: both calls below take a length of zero to mean "up to the
    // end of the file".
    if (out - state.unsent < (all ? 1 : step))
        return;
    // Only hints: failures show at the flush.
    (void)::sync_file_range(to, state.unsent, out - state.unsent, SYNC_FILE_RANGE_WRITE);
    (void)::posix_fadvise(from, state.kept, in - state.kept, POSIX_FADV_DONTNEED);
    state.unsent = out;
    state.kept = in;
}

// Copies size bytes from one file to another at the given positions, telling report
// of each chunk of at most chunk bytes. The kernel copies where it can (sharing blocks
// where the file system does), in large blocks since each call costs; plain reads and
// writes elsewhere. 0 when done, -1 when report stopped, otherwise an errno.
int copyRange(int from, loff_t in, int to, loff_t out, ZIP_FILE_USIZE size, uint32_t chunk, CopyState& state,
              const std::function<bool(ZIP_SIZE_TYPE)>& report)
{
    constexpr ZIP_FILE_USIZE kernelBlock = ZIP_FILE_USIZE(16) << 20;
    constexpr std::size_t plainBlock = std::size_t(4) << 20;
    state.unsent = out;
    state.kept = in;
    while (size) {
        // A block is what gets copied between two rounds of reports. With a chunk of 64 KiB and 20
        // MiB to copy, the kernel path takes 16 MiB and reports it in 256 steps, then 4 MiB in 64
        // steps.
        const ZIP_FILE_USIZE block =
            std::min<ZIP_FILE_USIZE>(size, std::max<ZIP_FILE_USIZE>(chunk, state.kernel ? kernelBlock : plainBlock));
        ZIP_FILE_USIZE done = 0;
        while (done < block) {
            if (state.kernel) {
                const std::size_t want = std::size_t(std::min<ZIP_FILE_USIZE>(block - done, kernelBlock));
                // The call advances in and out itself through the pointers, so only done is added
                // up afterwards. It may copy less than asked; the loop then asks for the rest.
                ssize_t n = CZipStorage::KernelCopy()(from, &in, to, &out, want, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && kernelRefuses(errno)) {
                    // Positions and done are untouched by a refused call, so the plain path takes
                    // over at the same byte, and stays in use for the pieces that follow.
                    state.kernel = false;
                    continue;
                }
                if (n < 0)
                    return errno;
                if (n == 0)
                    return EIO;  // the original is shorter than its directory says
                done += ZIP_FILE_USIZE(n);
                afterCopied(from, in, to, out, state, false);
                continue;
            }
            // Allocated at the first plain read, so a copy done wholly by the kernel does without
            // it.
            if (state.buffer.empty())
                state.buffer.resize(plainBlock);
            const std::size_t want = std::size_t(std::min<ZIP_FILE_USIZE>(block - done, state.buffer.size()));
            // Explicit positions, here and in copy_file_range, leave the original's own file
            // position alone; BeginSafeEdit still reads it after the copy.
            ssize_t n = ::pread(from, state.buffer.data(), want, in);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            if (n == 0)
                return EIO;
            // A write may take fewer bytes than offered; the rest is offered again from where it
            // stopped. A write of zero bytes counts as an error, since repeating it might never
            // end.
            for (ssize_t written = 0; written < n;) {
                ssize_t w = ::pwrite(to, state.buffer.data() + written, std::size_t(n - written), out);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return w < 0 ? errno : EIO;
                written += w;
                out += w;
            }
            in += n;
            done += ZIP_FILE_USIZE(n);
            afterCopied(from, in, to, out, state, false);
        }
        size -= block;
        for (ZIP_FILE_USIZE told = 0; report && told < block;) {
            // The chunk must not be zero when there is a report, or told would never grow;
            // BeginSafeEdit raises it to at least 1.
            const ZIP_FILE_USIZE step = std::min<ZIP_FILE_USIZE>(chunk, block - told);
            if (!report(step))
                return -1;
            told += step;
        }
    }
    afterCopied(from, in, to, out, state, true);
    return 0;
}

// Copies the file's first keep bytes, sharing blocks where the file system can.
int copyFileStart(int from, int to, ZIP_FILE_USIZE keep)
{
    struct stat st;
    if (::fstat(from, &st) != 0)
        return errno;
    // The smaller of the two counts, so a keep beyond the end of the file copies the whole file
    // instead of failing with EIO.
    const ZIP_FILE_USIZE size = std::min<ZIP_FILE_USIZE>(ZIP_FILE_USIZE(st.st_size), keep);
    // FICLONE shares the whole file, so the part after size is cut off again. Where cloning fails,
    // for whatever reason, the bytes are copied instead.
    if (::ioctl(to, FICLONE, from) == 0)
        return ::ftruncate(to, off_t(size)) == 0 ? 0 : errno;
    CopyState state;
    // Without a report the chunk only sets the block size; single kernel calls stay at 16 MiB at
    // most.
    return copyRange(from, 0, to, 0, size, 1u << 30, state, nullptr);
}

}  // namespace

// Hands out the function pointer by reference, so a caller can put another function in its place.
// There is one pointer for the whole process, and copyRange reads it anew for each call.
CZipStorage::KernelCopyFunction& CZipStorage::KernelCopy()
{
    static KernelCopyFunction function = &::copy_file_range;
    return function;
}

CZipStorage::CZipStorage()
{
    Initialize();
}

// An edit that was not committed is dropped and the original stays as it is. Bytes still in the
// write buffer are not written; that takes Close.
CZipStorage::~CZipStorage()
{
    DiscardSafeEdit();
}

void CZipStorage::Initialize()
{
    m_pChangeDiskFunc = nullptr;
    m_iWriteBufferSize = 65536;
    m_pFile = nullptr;
    m_szSplitExtension = "zip";
    m_iLocateBufferSize = 32768;
    m_uBytesBeforeZip = 0;
    // All bits set marks an archive that is not open; IsClosed(true) tests for this value.
    m_uCurrentDisk = ~ZIP_VOLUME_TYPE(0);
}

// Mode 2 creates a single file, 4 opens one for writing with its contents kept, 3 starts a series
// of volumes, and other values open an existing archive, read-only for 1, 5 and 6. The disk number
// gets its closed mark first, so an open that fails early leaves the archive counted as closed.
// For an existing archive the mark stays until UpdateSegmMode supplies the last volume's number.
void CZipStorage::Open(const char* path, int mode, ZIP_SIZE_TYPE volumeSize)
{
    m_uCurrentDisk = ~ZIP_VOLUME_TYPE(0);
    m_pWriteBuffer.Allocate(uint32_t(m_iWriteBufferSize));
    m_uBytesInWriteBuffer = 0;
    m_bNewSegm = false;
    m_pFile = &m_internalfile;
    m_bInMemory = false;
    m_bOpenedExisting = false;
    m_bReadOnly = false;
    m_uBytesBeforeZip = 0;

    switch (mode) {
    case 2:
        m_internalfile.Open(path, CZipFile::modeCreate | CZipFile::modeReadWrite, true);
        m_iSegmMode = noSegments;
        m_uCurrentDisk = 0;
        break;
    case 4:
        m_internalfile.Open(path, CZipFile::modeReadWrite | CZipFile::modeNoTruncate, true);
        m_iSegmMode = noSegments;
        m_uCurrentDisk = 0;
        break;
    case 3: {
        if (volumeSize == 0) {
            m_pFile = nullptr;
            CZipException::ThrowSystem(EINVAL, path);
        }
        // NextDisk raises the disk number when this count is not zero, so it has to be cleared for
        // the first volume to be number 0.
        m_uBytesWritten = 0;
        // All bits set asks for a spanned archive, whose volumes are as large as the media allow;
        // another size is the fixed size of split volumes.
        if (volumeSize == ~ZIP_SIZE_TYPE(0)) {
            if (!m_pChangeDiskFunc)
                CZipException::Throw(CZipException::noCallback, path);
            if (!ZipPlatform::IsDriveRemovable(path))
                CZipException::Throw(CZipException::nonRemovable, path);
            m_iSegmMode = spannedArchive;
        } else {
            // Holds the volume size while volumes are written. Once they are read, the same field
            // holds the number of the last volume, set by UpdateSegmMode or FinalizeSegm.
            m_uSplitData = volumeSize;
            m_iSegmMode = splitArchive;
            // The last volume keeps the name the caller asked for.
            m_szSplitExtension = extensionOf(path);
        }
        m_bNewSegm = true;
        m_uCurrentDisk = 0;
        // No volume is open yet to take a name from, so the path is passed in. A split "a.zip"
        // starts with "a.z01".
        NextDisk(4, path);
        // Sent at once, so that the four bytes are not divided between two volumes.
        Write(m_gszExtHeaderSignat, 4, true);
        break;
    }
    default:
        m_bReadOnly = mode == 1 || mode == 5 || mode == 6;
        m_internalfile.Open(path, m_bReadOnly ? CZipFile::modeRead | CZipFile::shareDenyWrite | CZipFile::modeNoTruncate
                                              : CZipFile::modeReadWrite | CZipFile::shareDenyWrite | CZipFile::modeNoTruncate,
                            true);
        // Only a suggestion until UpdateSegmMode learns the last volume's number. A size other
        // than zero means split rather than spanned volumes; its value is not used here.
        m_iSegmMode = volumeSize ? suggestedSplit : suggestedAuto;
        // CanSafeEdit requires this flag, so archives created here or opened read-only are not
        // edited through a copy.
        m_bOpenedExisting = !m_bReadOnly;
        if (m_bOpenedExisting)
            RemoveStaleCopies();
        break;
    }
}

// Works on a stream that stays the caller's: m_bInMemory keeps Close from closing it and
// CanSafeEdit from allowing a copy. Mode 2 empties the stream, mode 4 goes on at its end, and
// other modes start at its beginning.
void CZipStorage::Open(CZipAbstractFile& stream, int mode)
{
    m_pWriteBuffer.Allocate(uint32_t(m_iWriteBufferSize));
    m_uBytesInWriteBuffer = 0;
    m_bNewSegm = false;
    m_pFile = &stream;
    m_bInMemory = true;
    m_bOpenedExisting = false;
    m_bReadOnly = false;
    m_uBytesBeforeZip = 0;
    if (mode == 2) {
        m_uCurrentDisk = 0;
        m_iSegmMode = noSegments;
        stream.SetLength(0);
    } else if (mode == 4) {
        m_uCurrentDisk = 0;
        m_iSegmMode = noSegments;
        stream.SeekToEnd();
    } else {
        stream.SeekToBegin();
        m_bReadOnly = mode == 1 || mode == 5 || mode == 6;
        m_iSegmMode = suggestedAuto;
    }
}

// Returns the archive's path. After an exception the buffered bytes are dropped and a running edit
// is discarded. If the flush or the commit throws, the fields below are not yet reset, so
// Close(true) can follow and clean up.
CZipString CZipStorage::Close(bool afterException)
{
    CZipString path;
    bool closed = false;
    if (!afterException) {
        Flush();
        if (IsSplit() && m_bNewSegm) {
            path = RenameLastFileInSplitArchive();
            closed = true;
        }
    }
    if (!closed && m_pFile) {
        path = GetArchivePath();
        if (!m_bInMemory) {
            if (afterException) {
                DiscardSafeEdit();
                m_internalfile.Close();
            } else {
                // A committed copy was flushed before it took the archive's
                // name, and a read-only archive has nothing to flush.
                const bool committed = IsInSafeEdit();
                // The commit clears the marks of the edit, so whether there was one is noted
                // before it.
                CommitSafeEdit();
                if (!m_pFile->IsClosed()) {
                    if (!committed && !m_bReadOnly)
                        m_pFile->Flush();
                    m_pFile->Close();
                }
            }
        }
    }
    m_pWriteBuffer.Release();
    m_uBytesInWriteBuffer = 0;
    m_uCurrentDisk = ~ZIP_VOLUME_TYPE(0);
    m_iSegmMode = noSegments;
    m_pFile = nullptr;
    m_uBytesBeforeZip = 0;
    m_bNewSegm = false;
    m_bOpenedExisting = false;
    return path;
}

// Two questions with possibly different answers: with archive set, whether an archive is open at
// all; otherwise, whether its current file is. After a failed change of volume the archive is open
// but its file is closed.
bool CZipStorage::IsClosed(bool archive) const
{
    if (archive)
        return m_uCurrentDisk == ~ZIP_VOLUME_TYPE(0);
    if (!m_pFile)
        return true;
    return !m_bInMemory && m_pFile->IsClosed();
}

bool CZipStorage::OpenFile(const char* path, unsigned int flags, bool throwOnError)
{
    return m_pFile->Open(path, flags | CZipFile::shareDenyWrite, throwOnError);
}

// During an edit the internal file may bear the name of the copy, so the name the archive was
// opened by is returned; error messages get it through ThrowError.
CZipString CZipStorage::GetArchivePath() const
{
    if (IsInSafeEdit())
        return m_szSafeEditTarget;
    return m_pFile ? m_pFile->GetFilePath() : CZipString();
}

void CZipStorage::ThrowError(int cause) const
{
    CZipException::Throw(cause, GetArchivePath().c_str());
}

// Fills the whole size or throws. A volume that ends exactly before the item makes the read start
// over on the next one. With 4 of 10 bytes left, the other 6 come from the next volume, unless
// atOnce forbids the division.
uint32_t CZipStorage::Read(void* buffer, uint32_t size, bool atOnce)
{
    if (size == 0)
        return 0;
    char* out = static_cast<char*>(buffer);
    for (;;) {
        uint32_t read = m_pFile->Read(out, size);
        if (read == size)
            return read;
        // While reading, m_uSplitData is the last volume's number. A spanned archive has no such
        // check here, so the next disk is asked for.
        bool lastVolume = !IsSegmented() || (IsSplit() && m_uCurrentDisk >= m_uSplitData);
        if (read > 0) {
            if (atOnce || lastVolume)
                ThrowError(CZipException::badZipFile);
            while (read < size) {
                if (IsSplit() && m_uCurrentDisk >= m_uSplitData)
                    ThrowError(CZipException::badZipFile);
                ChangeDisk(m_uCurrentDisk + 1);
                uint32_t n = m_pFile->Read(out + read, size - read);
                if (n == 0)
                    ThrowError(CZipException::badZipFile);
                read += n;
            }
            return read;
        }
        if (lastVolume)
            ThrowError(CZipException::badZipFile);
        ChangeDisk(m_uCurrentDisk + 1);
    }
}

void CZipStorage::WriteInternalBuffer(const char* buffer, uint32_t size)
{
    uint32_t capacity = m_pWriteBuffer.GetSize();
    // Large blocks go straight to the file when nothing is waiting in the buffer.
    if (m_uBytesInWriteBuffer == 0 && size >= capacity) {
        m_pFile->Write(buffer, size);
        // Counts the current volume's bytes that have reached the file; those still waiting are
        // counted by m_uBytesInWriteBuffer, and VolumeLeft takes both into account.
        if (m_iSegmMode != noSegments)
            m_uBytesWritten += size;
        if (IsSpanned())
            m_uCurrentVolSize = GetFreeVolumeSpace();
        return;
    }
    // A full buffer is flushed at once, so each round finds room for at least one byte. With a
    // capacity of 65536 and 65000 waiting, 1000 new bytes go in as 536, a flush, and 464 that
    // wait.
    while (size) {
        uint32_t n = std::min(capacity - m_uBytesInWriteBuffer, size);
        std::memcpy(m_pWriteBuffer.m_pBuffer + m_uBytesInWriteBuffer, buffer, n);
        m_uBytesInWriteBuffer += n;
        buffer += n;
        size -= n;
        if (m_uBytesInWriteBuffer == capacity)
            Flush();
    }
}

// With atOnce the block stays in one volume and may leave the end of the previous one unused.
// Otherwise volumes are filled to the last byte: with 10 bytes left, a write of 25 puts 10 here
// and 15 in the next.
void CZipStorage::Write(const void* buffer, uint32_t size, bool atOnce)
{
    const char* in = static_cast<const char*>(buffer);
    if (!IsSegmented()) {
        WriteInternalBuffer(in, size);
        return;
    }
    if (atOnce) {
        AssureFree(size);
        WriteInternalBuffer(in, size);
        return;
    }
    while (size) {
        ZIP_SIZE_TYPE left = AssureFree(1);
        uint32_t n = uint32_t(std::min<ZIP_SIZE_TYPE>(left, size));
        WriteInternalBuffer(in, n);
        in += n;
        size -= n;
    }
}

// Overwrites bytes written earlier and leaves the position for further writes unchanged. The
// position counts from the start of the current file; the shift that Seek adds for bytes before
// the archive is not applied.
void CZipStorage::PatchAt(ZIP_FILE_USIZE position, const char* data, uint32_t size)
{
    ZIP_FILE_USIZE bufferStart = m_pFile->GetPosition();
    // The file's position is where the first buffered byte will land. At position 1000 with 200
    // bytes waiting, a patch of 4 bytes at 1100 changes bytes 100 to 103 of the buffer.
    if (position >= bufferStart && position + size <= bufferStart + m_uBytesInWriteBuffer) {
        std::memcpy(m_pWriteBuffer.m_pBuffer + (position - bufferStart), data, size);
        return;
    }
    // A range that begins before the buffer may reach into it; after the flush it lies wholly in
    // the file and one write covers it.
    Flush();
    ZIP_FILE_USIZE back = m_pFile->GetPosition();
    m_pFile->Seek(position, true);
    m_pFile->Write(data, size);
    m_pFile->Seek(back, true);
}

// Moves the waiting bytes into the file; flushing the file object itself is a separate step, done
// by FlushFile. The count is cleared after the write, so it survives a write that throws.
void CZipStorage::Flush()
{
    if (m_uBytesInWriteBuffer) {
        m_pFile->Write(m_pWriteBuffer.m_pBuffer, m_uBytesInWriteBuffer);
        if (m_iSegmMode != noSegments)
            m_uBytesWritten += m_uBytesInWriteBuffer;
        m_uBytesInWriteBuffer = 0;
    }
    if (IsSpanned())
        m_uCurrentVolSize = GetFreeVolumeSpace();
}

void CZipStorage::FlushFile()
{
    if (!m_bInMemory && !m_bReadOnly && IsSegmented() != -1 && m_pFile && !m_pFile->IsClosed())
        m_pFile->Flush();
}

ZIP_FILE_USIZE CZipStorage::Seek(ZIP_FILE_USIZE offset, bool fromBeginning)
{
    if (!fromBeginning)
        return m_pFile->Seek(offset, false);
    // Bytes in front of the archive lie in the first volume only, so offsets on later volumes are
    // not shifted. With 512 such bytes, offset 100 on disk 0 becomes 612.
    if (m_uCurrentDisk == 0)
        offset += m_uBytesBeforeZip;
    return m_pFile->Seek(offset, true);
}

// Searches backwards from the current position, no further than maxDepth bytes from the end of the
// file, and returns where the nearest match starts. The position is moved by the reads and not
// restored, so callers seek again before they go on.
ZIP_FILE_USIZE CZipStorage::LocateSignature(const char* signature, ZIP_SIZE_TYPE maxDepth)
{
    CZipAutoBuffer buffer{uint32_t(m_iLocateBufferSize)};
    ZIP_FILE_USIZE length = m_pFile->GetLength();
    ZIP_FILE_USIZE position = m_pFile->GetPosition();
    ZIP_SIZE_TYPE limit = std::min<ZIP_SIZE_TYPE>(maxDepth, length);
    ZIP_SIZE_TYPE distance = position >= length ? 0 : length - position;
    // Counts down from the signature's last byte to its first. It is kept between blocks, so a
    // signature that lies across two blocks is found as well.
    int sigIndex = 3;
    while (distance < limit) {
        uint32_t block = uint32_t(std::min<ZIP_SIZE_TYPE>(buffer.GetSize(), limit - distance));
        distance += block;
        m_pFile->Seek(ZIP_FILE_SIZE(length - distance), int(CZipAbstractFile::begin));
        if (m_pFile->Read(buffer.m_pBuffer, block) != block)
            ThrowError(CZipException::badZipFile);
        for (uint32_t i = block; i-- > 0;) {
            if (buffer.m_pBuffer[i] == signature[sigIndex]) {
                if (sigIndex == 0)
                    return length - distance + i;
                --sigIndex;
            } else if (sigIndex != 3) {
                // For a signature ABCD in the bytes ABCDD, the first D read matches and the second
                // fails against C. Compared again as a last byte, that second D matches, and C, B
                // and A complete the find.
                sigIndex = 3;
                ++i;  // compare this byte again with the signature's last one
            }
        }
    }
    return SignatureNotFound;
}

ZIP_SIZE_TYPE CZipStorage::VolumeLeft() const
{
    // A spanned volume's free space was measured after the written bytes took their room, so only
    // waiting bytes are deducted. A split volume has a fixed size: of 1000 bytes with 600 written
    // and 300 waiting, 100 are left.
    ZIP_SIZE_TYPE used = m_uBytesInWriteBuffer + (IsSpanned() ? 0 : m_uBytesWritten);
    return used >= m_uCurrentVolSize ? 0 : m_uCurrentVolSize - used;
}

ZIP_SIZE_TYPE CZipStorage::AssureFree(ZIP_SIZE_TYPE needed)
{
    while (VolumeLeft() < needed) {
        // This applies to an empty split volume only. NextDisk sets the normal size again, so with
        // volumes of 100 bytes a block of 250 gets one volume of 250. Spanned writing instead asks
        // for media until one has room or the callback refuses.
        if (IsSplit() && m_uBytesWritten == 0 && m_uBytesInWriteBuffer == 0) {
            // A block larger than a volume gets a volume of its own.
            m_uCurrentVolSize = needed;
            break;
        }
        NextDisk(needed);
    }
    return VolumeLeft();
}

// Leaves the current volume and opens a new one. The flush comes first, because the waiting bytes
// belong to the old volume and have to be counted in the test below.
void CZipStorage::NextDisk(ZIP_SIZE_TYPE needed, const char* fileName)
{
    Flush();
    ZIP_ASSERT(m_iSegmMode != noSegments);
    // The number rises only if the volume left behind received bytes. The very first volume keeps
    // number 0, and a medium rejected for lack of room passes its number on to its replacement.
    if (m_uBytesWritten) {
        m_uBytesWritten = 0;
        ++m_uCurrentDisk;
        if (m_uCurrentDisk >= 0xFFFFFFFEu)
            ThrowError(CZipException::tooManyVolumes);
    }
    CZipString path;
    if (IsSplit())
        path = GetSplitVolumeName(false, fileName);
    else
        path = fileName ? CZipString(fileName) : m_pFile->GetFilePath();
    if (!m_pFile->IsClosed()) {
        m_pFile->Flush();
        m_pFile->Close();
    }
    if (IsSplit()) {
        m_uCurrentVolSize = m_uSplitData;
        m_internalfile.Open(path.c_str(), CZipFile::modeCreate | CZipFile::modeReadWrite, true);
        return;
    }
    int code = CZipSpanCallback::scDiskNeededForWrite;
    // Asks until a medium can be used, passing the reason for the last failure in code. The way
    // out without a volume is a callback that returns false, for which CallCallback throws.
    for (;;) {
        CallCallback(needed, code, path);
        // Spanned volumes all have the same file name, so an existing file is reported rather than
        // overwritten.
        if (ZipPlatform::FileExists(path.c_str())) {
            code = CZipSpanCallback::scFileNameDuplicated;
            continue;
        }
        CZipString label;
        // Labels count from 1: disk 0 becomes "pkback# 001".
        label.Format("pkback# %.3u", unsigned(m_uCurrentDisk + 1));
        if (!ZipPlatform::SetVolLabel(path.c_str(), label.c_str())) {
            code = CZipSpanCallback::scCannotSetVolLabel;
            continue;
        }
        if (!m_internalfile.Open(path.c_str(), CZipFile::modeCreate | CZipFile::modeReadWrite, false)) {
            code = CZipSpanCallback::scFileCreationFailure;
            continue;
        }
        break;
    }
    m_uCurrentVolSize = GetFreeVolumeSpace();
}

CZipString CZipStorage::GetSplitVolumeName(bool last, const char* fileName) const
{
    CZipString path = fileName ? CZipString(fileName) : m_pFile->GetFilePath();
    CZipString extension;
    if (last) {
        extension = m_szSplitExtension;
    } else {
        // Extensions also count from 1: disk 0 is z01, disk 98 is z99 and disk 99 is z100.
        unsigned number = unsigned(m_uCurrentDisk + 1);
        extension.Format(number <= 99 ? "z%.2u" : "z%u", number);
    }
    return withExtension(path, extension);
}

void CZipStorage::ChangeDisk(ZIP_VOLUME_TYPE number)
{
    // A volume that could not be opened leaves none open: asked for again,
    // it is opened again, and fails by its own cause rather than a closed file.
    if (!IsSegmented() || (number == m_uCurrentDisk && !m_pFile->IsClosed()))
        return;
    if (IsSplit() && number > m_uSplitData)
        ThrowError(CZipException::badZipFile);
    CZipString current = m_pFile->GetFilePath();
    // Set before the name is built and the callback is called, since both derive their number from
    // it.
    m_uCurrentDisk = number;
    CZipString path;
    if (IsSplit()) {
        // The last volume has the archive's own extension. With 2 as the last number, disks 0, 1
        // and 2 of "a.zip" are a.z01, a.z02 and a.zip.
        path = GetSplitVolumeName(number == m_uSplitData, current.c_str());
        m_pFile->Close();
    } else {
        path = current;
        // Closed before the callback asks for the other medium, so that no open file holds the one
        // in the drive.
        m_pFile->Close();
        CallCallback(0, CZipSpanCallback::scDiskNeededForRead, path);
    }
    try {
        m_internalfile.Open(path.c_str(), CZipFile::modeRead | CZipFile::shareDenyWrite | CZipFile::modeNoTruncate, true);
    } catch (CZipException& e) {
        // The file still names the volume it had open: the failure names the
        // one that was asked for.
        e.m_szFileName = path;
        if (IsSplit() && e.IsSystemError())
            e.m_iCause = CZipException::volumeUnreadable;
        throw;
    }
}

// Settles the mode that Open only suggested, once the last volume's number is known. The file open
// at this point has to be that last volume. A number of zero means an ordinary single file.
void CZipStorage::UpdateSegmMode(ZIP_VOLUME_TYPE lastVolume)
{
    m_uCurrentDisk = lastVolume;
    if (lastVolume == 0) {
        m_iSegmMode = noSegments;
        return;
    }
    if (m_iSegmMode == suggestedAuto)
        m_iSegmMode = ZipPlatform::IsDriveRemovable(m_pFile->GetFilePath().c_str()) ? spannedArchive : splitArchive;
    else {
        ZIP_ASSERT(m_iSegmMode == suggestedSplit);
        m_iSegmMode = splitArchive;
    }
    if (IsSpanned() && !m_pChangeDiskFunc)
        ThrowError(CZipException::noCallback);
    if (IsSplit())
        m_uSplitData = lastVolume;
    m_szSplitExtension = extensionOf(m_pFile->GetFilePath());
    // ChangeDisk opens volumes for reading only, so the write buffer is given up.
    m_pWriteBuffer.Release();
    m_uBytesInWriteBuffer = 0;
}

ZIP_SIZE_TYPE CZipStorage::GetFreeVolumeSpace() const
{
    ZIP_ASSERT(IsSpanned());
    CZipString path = m_pFile->GetFilePath();
    // The first NextDisk flushes before a volume has been opened, when there may be no path yet to
    // measure.
    if (path.empty())
        return 0;
    CZipPathComponent zpc(path.c_str());
    CZipString dir = zpc.GetFilePath();
    return ZipPlatform::GetDeviceFreeSpace(dir.empty() ? "." : dir.c_str());
}

// Which volume is the last is not known while writing, so each gets a number first. Here the last
// one, say a.z03, is closed and becomes a.zip; an archive that fits one volume goes from a.z01 to
// a.zip.
CZipString CZipStorage::RenameLastFileInSplitArchive()
{
    ZIP_ASSERT(IsSplit());
    CZipString current = m_pFile->GetFilePath();
    CZipString finalName = GetSplitVolumeName(true);
    if (!m_bInMemory) {
        m_pFile->Flush();
        m_pFile->Close();
    }
    // rename replaces the target atomically: the archive's own name was asked for.
    ZipPlatform::RenameFile(current.c_str(), finalName.c_str(), true);
    return finalName;
}

// Ends the writing of volumes and opens the last one again under its final name. The write buffer
// has to be empty already, since nothing here writes it out before the volume is closed.
void CZipStorage::FinalizeSegm()
{
    ZIP_ASSERT(IsSegmented() == 1);
    ZIP_ASSERT(!m_bInMemory);
    CZipString path;
    if (IsSplit()) {
        path = RenameLastFileInSplitArchive();
    } else {
        path = m_pFile->GetFilePath();
        m_pFile->Close();
    }
    // Tells Close that the last volume has its name, so that it is not renamed a second time.
    m_bNewSegm = false;
    // A single volume becomes an ordinary file, opened below for reading and writing. Several are
    // opened read-only, and m_uSplitData changes from the volume size to the last volume's number.
    if (m_uCurrentDisk == 0)
        m_iSegmMode = noSegments;
    else
        m_uSplitData = m_uCurrentDisk;
    m_internalfile.Open(path.c_str(),
                        m_iSegmMode == noSegments ? CZipFile::modeReadWrite | CZipFile::modeNoTruncate | CZipFile::shareDenyWrite
                                                  : CZipFile::modeRead | CZipFile::modeNoTruncate | CZipFile::shareDenyWrite,
                        true);
}

void CZipStorage::CallCallback(ZIP_SIZE_TYPE needed, int code, const CZipString& fileName)
{
    // Open and UpdateSegmMode refuse a spanned archive without a callback, so a missing one here
    // is an internal error.
    if (!m_pChangeDiskFunc)
        ThrowError(CZipException::internalError);
    m_pChangeDiskFunc->m_szExternalFile = fileName;
    m_pChangeDiskFunc->m_uVolumeNeeded = m_uCurrentDisk + 1;
    m_pChangeDiskFunc->m_iCode = code;
    if (!m_pChangeDiskFunc->Callback(needed))
        CZipException::Throw(CZipException::aborted, fileName.c_str());
}

// Holds for an existing single file that was opened for writing and has no edit running. The mode
// must be settled, so UpdateSegmMode has to come first.
bool CZipStorage::CanSafeEdit() const
{
    return m_bOpenedExisting && !m_bInMemory && !m_bReadOnly && m_iSegmMode == noSegments && !IsInSafeEdit()
           && m_pFile == &m_internalfile && !m_internalfile.IsClosed();
}

namespace {

// ".NAME.XXXXXX" beside the archive: the name of a private copy.
bool isCopyName(const CZipString& name, const CZipString& base)
{
    // Two dots and the base: for "a.zip" that is 7, so ".a.zip.Xy12Zw" with its 13 characters
    // fits.
    const std::size_t prefix = base.size() + 2;
    if (name.size() != prefix + 6 || name[0] != '.' || name.compare(1, base.size(), base) != 0 || name[prefix - 1] != '.')
        return false;
    for (std::size_t i = prefix; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Gives an unnamed file a hidden name beside the target; false when the
// system refuses to name it.
bool nameUnnamedFile(int descriptor, CZipString& copy, const CZipString& target)
{
    const std::size_t slash = target.rfind('/');
    const CZipString stem = slash == CZipString::npos ? CZipString(".") + target
                                                      : target.Left(slash + 1) + "." + target.Mid(slash + 1);
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", descriptor);
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != sizeof random)
            return false;
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        // The same form that isCopyName accepts, so a copy left by a process killed between naming
        // and renaming is found by RemoveStaleCopies.
        CZipString candidate = stem + ".";
        for (unsigned char byte : random)
            candidate += letters[byte % (sizeof letters - 1)];
        // The link through /proc needs no special privilege; the direct one is a second way for
        // when that fails.
        if (::linkat(AT_FDCWD, procPath, AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0
            || ::linkat(descriptor, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0) {
            copy = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

}  // namespace

void CZipStorage::RemoveStaleCopies() const
{
    const CZipString original = m_internalfile.GetFilePath();
    char resolved[PATH_MAX];
    // Copies are made beside the real file, so a symbolic link is resolved before its folder is
    // searched.
    const CZipString target = ::realpath(original.c_str(), resolved) ? CZipString(resolved) : original;
    const std::size_t slash = target.rfind('/');
    const CZipString folder = slash == CZipString::npos ? CZipString(".") : (slash == 0 ? CZipString("/") : target.Left(slash));
    const CZipString base = slash == CZipString::npos ? target : target.Mid(slash + 1);
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return;
    const int folderFd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        if (!isCopyName(entry->d_name, base))
            continue;
        // A copy whose edit still runs is locked by its editor; one left by
        // a killed editor is not.
        const int fd = ::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd == -1)
            continue;
        // Deletes only a regular file of this user whose lock is free. LOCK_NB makes the attempt
        // fail at once, instead of waiting, while another editor holds the lock, and the lock
        // taken here is held until after the removal.
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folderFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(listing);
}

int CZipStorage::CreateSafeEditCopy(CZipString& copy, CZipString& target) const
{
    CZipString original = m_internalfile.GetFilePath();
    char resolved[PATH_MAX];
    // The resolved path makes the later rename replace the real file and not a symbolic link to
    // it.
    target = ::realpath(original.c_str(), resolved) ? CZipString(resolved) : original;
    std::size_t slash = target.rfind('/');
    // Unnamed until the edit is committed: a killed edit leaves nothing.
    const CZipString folder = slash == CZipString::npos ? CZipString(".") : (slash == 0 ? CZipString("/") : target.Left(slash));
    // Made in the target's own folder, because linking and renaming work only within one file
    // system. Access is limited to the owner until AttachSafeEditCopy sets the original's mode.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd != -1) {
        // Locked like a named copy: named at the commit, it is no one's stale copy.
        ::flock(fd, LOCK_EX | LOCK_NB);
        // An empty name tells the other methods that there is nothing to unlink: an unnamed file
        // vanishes when it is closed.
        copy.Empty();
        return fd;
    }
    // A file system without unnamed files: a named copy, locked while the
    // edit runs, so that the next edit can tell a stale one.
    copy = slash == CZipString::npos ? CZipString(".") + target : target.Left(slash + 1) + "." + target.Mid(slash + 1);
    copy += ".XXXXXX";
    // Replaces the six X in place, so copy holds the real name afterwards.
    fd = ::mkostemp(copy.data(), O_CLOEXEC);
    if (fd == -1)
        CZipException::ThrowSystem(errno, original.c_str());
    ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

// Takes over the descriptor, also on failure: if the original cannot be examined, the copy is
// closed and removed before the error is thrown.
void CZipStorage::AttachSafeEditCopy(int descriptor, const CZipString& copy, const CZipString& target, ZIP_FILE_USIZE position)
{
    CZipString original = m_internalfile.GetFilePath();
    struct stat st;
    if (::fstat(m_internalfile.m_hFile, &st) != 0) {
        int error = errno;
        ::close(descriptor);
        if (!copy.empty())
            ::unlink(copy.c_str());
        CZipException::ThrowSystem(error, original.c_str());
    }
    // The copy takes the original's place, with its owner where that is allowed and its mode.
    int owned = ::fchown(descriptor, st.st_uid, st.st_gid);
    // Where the owner may not be changed, the group alone is tried. The mode follows last, since a
    // change of owner can clear its set-ID bits.
    if (owned != 0)
        owned = ::fchown(descriptor, uid_t(-1), st.st_gid);
    (void)owned;
    ::fchmod(descriptor, st.st_mode & 07777);
    // From here on the file object works on the copy, and the original stays unchanged until the
    // commit.
    m_internalfile.Attach(descriptor, copy.empty() ? original.c_str() : copy.c_str());
    m_internalfile.Seek(ZIP_FILE_SIZE(position), int(CZipAbstractFile::begin));
    // The name as opened serves messages and GetArchivePath, while the resolved one is the target
    // of the rename.
    m_szSafeEditTarget = original;
    m_szSafeEditCopy = copy;
    m_szSafeEditResolved = target;
}

void CZipStorage::BeginSafeEdit(ZIP_FILE_USIZE keep)
{
    // The copy is made from the file itself, so bytes still in the buffer would be missing from
    // it.
    Flush();
    CZipString copy;
    CZipString target;
    int fd = CreateSafeEditCopy(copy, target);
    int error = copyFileStart(m_internalfile.m_hFile, fd, keep);
    if (error) {
        ::close(fd);
        if (!copy.empty())
            ::unlink(copy.c_str());
        CZipException::ThrowSystem(error, m_internalfile.GetFilePath().c_str());
    }
    AttachSafeEditCopy(fd, copy, target, m_internalfile.GetPosition());
}

// Builds the copy from separate ranges, so that parts can be moved or left out, and continues at
// its end. Returns false when progress stops the work and throws on errors; in both cases the copy
// is gone and the file object still has the original.
bool CZipStorage::BeginSafeEdit(const std::vector<SafeEditPiece>& pieces, ZIP_FILE_USIZE length, uint32_t chunk,
                                const SafeEditProgress& progress)
{
    Flush();
    CZipString copy;
    CZipString target;
    int fd = CreateSafeEditCopy(copy, target);
    int result = 0;
    try {
        std::function<bool(ZIP_SIZE_TYPE)> report;
        if (progress)
            report = [&progress](ZIP_SIZE_TYPE bytes) { return progress(bytes, false); };
        CopyState state;
        // Pieces 0 to 0 with 100 bytes and 150 to 100 with 50 bytes, at a length of 150, drop the
        // original's bytes 100 to 149.
        for (const SafeEditPiece& piece : pieces) {
            result = copyRange(m_internalfile.m_hFile, loff_t(piece.m_uFrom), fd, loff_t(piece.m_uTo), piece.m_uSize,
                               std::max<uint32_t>(chunk, 1), state, report);
            if (result)
                break;
        }
        // Fixes the exact length; a stretch that no piece covers reads as zeros.
        if (result == 0 && ::ftruncate(fd, off_t(length)) != 0)
            result = errno;
        // The last report has zero bytes and true, and it can still stop the edit.
        if (result == 0 && progress && !progress(0, true))
            result = -1;
    } catch (...) {
        ::close(fd);
        if (!copy.empty())
            ::unlink(copy.c_str());
        throw;
    }
    if (result) {
        ::close(fd);
        if (!copy.empty())
            ::unlink(copy.c_str());
        if (result == -1)
            return false;
        CZipException::ThrowSystem(result, m_internalfile.GetFilePath().c_str());
    }
    AttachSafeEditCopy(fd, copy, target, length);
    return true;
}

// The contents are flushed before the file takes the archive's name, so the name leads either to
// the old archive or to the finished new one.
void CZipStorage::CommitSafeEdit()
{
    if (!IsInSafeEdit())
        return;
    Flush();
    m_internalfile.Flush();
    // A link cannot replace an existing file but a rename can, so an unnamed copy first gets a
    // hidden name beside the target.
    if (m_szSafeEditCopy.empty() && !nameUnnamedFile(m_internalfile.m_hFile, m_szSafeEditCopy, m_szSafeEditResolved))
        CZipException::ThrowSystem(errno ? errno : EIO, m_szSafeEditTarget.c_str());
    if (::rename(m_szSafeEditCopy.c_str(), m_szSafeEditResolved.c_str()) != 0) {
        // Saved first, because unlink may change errno.
        const int error = errno;
        ::unlink(m_szSafeEditCopy.c_str());
        // Cleared so that a later DiscardSafeEdit does not try to remove the copy again.
        m_szSafeEditCopy.Empty();
        CZipException::ThrowSystem(error, m_szSafeEditTarget.c_str());
    }
    // The descriptor now belongs to the file under the archive's own name.
    m_internalfile.m_szFileName = m_szSafeEditTarget;
    m_szSafeEditTarget.Empty();
    m_szSafeEditCopy.Empty();
    m_szSafeEditResolved.Empty();
}

// Closes and removes the copy without opening the original again, so the storage has no open file
// afterwards. Outside an edit it does nothing, which lets the destructor and Close call it freely.
void CZipStorage::DiscardSafeEdit()
{
    if (!IsInSafeEdit())
        return;
    m_internalfile.Close();
    if (!m_szSafeEditCopy.empty())
        ::unlink(m_szSafeEditCopy.c_str());
    // The file object gets the archive's name back, so that later messages do not mention the
    // removed copy.
    m_internalfile.m_szFileName = m_szSafeEditTarget;
    m_szSafeEditTarget.Empty();
    m_szSafeEditCopy.Empty();
    m_szSafeEditResolved.Empty();
}
