// Changing an archive in place: removing, renaming, copying in, replacing and shifting entries.

#include "ZipArchive.h"

#include "ZipAssert.h"
#include "ZipBytes.h"
#include "ZipPathComponent.h"
#include "ZipPlatform.h"

#include <algorithm>
#include <vector>

using namespace ZipArchiveLib;

namespace {

// Edits an open archive in place: entries are removed, renamed, copied in or replaced, and the
// packed data can be shifted up to put other data in front. Removal and renaming either build an
// edited copy from pieces of the old file, or take the central directory off the disk and slide
// the packed bytes with MovePackedFiles. In both cases the entry offsets are corrected to match,
// and the directory is written again later. The moves share m_pBuffer, which BufferRelease frees
// on every way out, exceptions included.
struct BufferRelease {
    CZipAutoBuffer& buffer;
    ~BufferRelease() { buffer.Release(); }
};

}  // namespace

// Moves the bytes from start up to end by distance, up when forward is set and down otherwise.
// Positions count from the start of the archive, so m_uBytesBeforeZip is added for each seek. The
// caller allocates m_pBuffer, lengthens the file before a move up and cuts it after a move down.
// With several ranges, lastCall belongs to the last one, as it sends the closing progress call.
void CZipArchive::MovePackedFiles(ZIP_SIZE_TYPE start, ZIP_SIZE_TYPE end, ZIP_SIZE_TYPE distance,
                                  CZipActionCallback* callback, bool forward, bool lastCall)
{
    ZIP_ASSERT(m_pBuffer.GetSize() > 0);
    CZipAbstractFile* file = m_storage.m_pFile;
    ZIP_SIZE_TYPE before = m_storage.m_uBytesBeforeZip;
    ZIP_SIZE_TYPE step = std::min<ZIP_SIZE_TYPE>(end - start, m_pBuffer.GetSize());
    while (start < end) {
        step = std::min(step, end - start);
        // Source and target may overlap, so a move up starts at the top and a move down at the
        // bottom; the other order would overwrite bytes not yet read. With start 0, end 250,
        // distance 30 and a buffer of 100, a move up copies 150-250 to 180-280, then 50-150 to
        // 80-180, then 0-50 to 30-80.
        ZIP_SIZE_TYPE from = forward ? end - step : start;
        file->Seek(ZIP_FILE_SIZE(before + from), int(CZipAbstractFile::begin));
        unsigned int n = file->Read(m_pBuffer.m_pBuffer, unsigned(step));
        // The file ended early; start and end still differ then, which is reported as
        // internalError below.
        if (n == 0)
            break;
        file->Seek(ZIP_FILE_SIZE(before + (forward ? from + distance : from - distance)), int(CZipAbstractFile::begin));
        file->Write(m_pBuffer.m_pBuffer, n);
        if (forward)
            end -= n;
        else
            start += n;
        if (callback && !callback->RequestCallback(n)) {
            callback->CallbackEnd();
            ThrowError(CZipException::abortedAction);
        }
    }
    if (lastCall && callback && !callback->RequestLastCallback(0)) {
        callback->CallbackEnd();
        ThrowError(CZipException::abortedAction);
    }
    if (start != end)
        ThrowError(CZipException::internalError);
}

// Besides the storage's consent this needs the directory on disk, because the callers take
// m_info.m_uOffset as the end of the packed data.
bool CZipArchive::CanBuildEditedCopy() const
{
    return m_storage.CanSafeEdit() && m_centralDir.m_info.m_bOnDisk;
}

// A piece is an old position, a length and a new position, all counted from the start of the file,
// with the bytes before the archive included. A gap between new positions is for the caller to
// fill, as RenameFile does with the name.
void CZipArchive::BuildEditedCopy(const std::vector<CZipStorage::SafeEditPiece>& pieces, ZIP_FILE_USIZE length,
                                  CZipActionCallback* callback)
{
    CZipStorage::SafeEditProgress progress;
    if (callback) {
        progress = [callback](ZIP_SIZE_TYPE bytes, bool last) {
            return last ? callback->RequestLastCallback(bytes) : callback->RequestCallback(bytes);
        };
    }
    // The callers correct names and offsets only after this method returns, so the headers are
    // still unchanged when it throws here.
    if (!m_storage.BeginSafeEdit(pieces, length, m_iBufferSize, progress)) {
        if (callback)
            callback->CallbackEnd();
        ThrowError(CZipException::abortedAction);
    }
    // The copy ends where the directory goes at the next Flush or Close.
    m_centralDir.m_info.m_bOnDisk = false;
}

bool CZipArchive::RemoveFile(ZIP_INDEX_TYPE index)
{
    CZipArray<ZIP_INDEX_TYPE> indexes;
    indexes.Add(index);
    return RemoveFiles(indexes);
}

bool CZipArchive::RemoveFiles(const CZipArray<CZipString>& names)
{
    CZipArray<ZIP_INDEX_TYPE> indexes;
    GetIndexes(names, indexes);
    return RemoveFiles(indexes);
}

// Works in three passes: a plan marks the entries from the first removed one on, the kept
// stretches move down over the gaps, and then the headers are corrected or dropped. The caller's
// array comes back sorted. One index out of range refuses the whole call, and an empty list
// succeeds without a change.
bool CZipArchive::RemoveFiles(CZipArray<ZIP_INDEX_TYPE>& indexes)
{
    if (IsClosed() || m_storage.IsSegmented() || m_iFileOpened != extrNone || GetCount() == 0 || m_storage.IsReadOnly())
        return false;
    ZIP_INDEX_TYPE count = GetCount();
    indexes.Sort(true);
    for (std::size_t i = 0; i < indexes.GetSize(); ++i) {
        if (indexes[i] >= count)
            return false;
    }
    CZipActionCallback* counting = m_callbacks.Get(CZipActionCallback::cbDeleteCnt);
    if (counting)
        counting->Init();
    if (indexes.empty()) {
        if (counting)
            counting->CallbackEnd();
        return true;
    }
    // Each entry is removed once, however often it is listed.
    std::vector<ZIP_INDEX_TYPE> listed(indexes.begin(), indexes.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());

    const ZIP_SIZE_TYPE before = m_storage.m_uBytesBeforeZip;
    // The listed indexes are distinct and below count, so equal numbers mean that every entry
    // goes. Nothing has to move then: the archive is cut back to the bytes before it.
    if (listed.size() == count) {
        if (counting)
            counting->CallbackEnd();
        CZipActionCallback* removing = m_callbacks.Get(CZipActionCallback::cbDelete);
        if (removing) {
            removing->Init();
            removing->SetTotal(count);
        }
        if (CanBuildEditedCopy()) {
            BuildEditedCopy({{0, before, 0}}, before, nullptr);
        } else {
            m_centralDir.RemoveFromDisk();
            m_storage.m_pFile->SetLength(before);
            m_storage.m_pFile->Seek(ZIP_FILE_SIZE(before), int(CZipAbstractFile::begin));
        }
        m_centralDir.RemoveAll();
        if (m_bAutoFlush)
            Flush();
        if (removing)
            removing->CallbackEnd();
        return true;
    }

    if (counting)
        counting->SetTotal(count);
    // Entries before the first removed one keep their place, so the plan starts at that one.
    std::vector<CZipDeleteInfo> plan;
    plan.reserve(std::size_t(count - listed.front()));
    std::size_t next = 0;
    bool stopped = false;
    for (ZIP_INDEX_TYPE i = listed.front(); i < count; ++i) {
        bool remove = next < listed.size() && listed[next] == i;
        if (remove)
            ++next;
        plan.emplace_back(m_centralDir[i], remove);
        if (counting) {
            bool go = i + 1 == count ? counting->RequestLastCallback(1) : counting->RequestCallback(1);
            if (!go) {
                stopped = true;
                break;
            }
        }
    }
    if (counting)
        counting->CallbackEnd();
    // Only the plan exists so far and the file is untouched, hence abortedSafely.
    if (stopped)
        ThrowError(CZipException::abortedSafely);

    CZipActionCallback* removing = m_callbacks.Get(CZipActionCallback::cbDelete);
    if (removing)
        removing->Init();
    const bool rebuild = CanBuildEditedCopy();
    if (!rebuild)
        m_centralDir.RemoveFromDisk();
    // The end of the packed data: where the directory begins if it is still on disk, otherwise the
    // end of the file, now that the directory is off it.
    const ZIP_SIZE_TYPE archiveEnd =
        rebuild ? m_centralDir.m_info.m_uOffset : ZIP_SIZE_TYPE(m_storage.m_pFile->GetLength() - before);
    std::vector<ZIP_SIZE_TYPE> offsets;
    offsets.reserve(plan.size() + 1);
    for (const CZipDeleteInfo& info : plan)
        offsets.push_back(info.m_pHeader->m_uOffset);
    // The archive's end closes the list, so that offsets[k + 1] - offsets[k] is the whole room of
    // entry k, the last one included.
    offsets.push_back(archiveEnd);
    // The kept stretches after the first removed entry, each with how far it moves down.
    struct Run {
        ZIP_SIZE_TYPE start;
        ZIP_SIZE_TYPE end;
        ZIP_SIZE_TYPE shift;
    };
    std::vector<Run> runs;
    ZIP_SIZE_TYPE shift = 0;
    ZIP_SIZE_TYPE moved = 0;
    // With entries at 0, 100, 250 and 400, an end of 600, and the second and fourth removed,
    // offsets is 100, 250, 400, 600. The first step makes shift 150, the second records the run
    // 250-400 moving down by 150, and the third raises shift to 350, which leaves 600 - 350 = 250
    // bytes of packed data.
    for (std::size_t k = 0; k < plan.size(); ++k) {
        if (plan[k].m_bDelete) {
            shift += offsets[k + 1] - offsets[k];
            continue;
        }
        moved += offsets[k + 1] - offsets[k];
        if (!runs.empty() && runs.back().end == offsets[k] && runs.back().shift == shift)
            runs.back().end = offsets[k + 1];
        else
            runs.push_back({offsets[k], offsets[k + 1], shift});
    }

    if (rebuild) {
        std::vector<CZipStorage::SafeEditPiece> pieces;
        pieces.reserve(runs.size() + 1);
        pieces.push_back({0, before + offsets.front(), 0});
        for (const Run& run : runs)
            pieces.push_back({before + run.start, run.end - run.start, before + run.start - run.shift});
        if (removing)
            removing->SetTotal(before + offsets.front() + moved);
        BuildEditedCopy(pieces, before + archiveEnd - shift, removing);
    } else {
        if (removing)
            removing->SetTotal(moved);
        m_pBuffer.Allocate(m_iBufferSize);
        BufferRelease release{m_pBuffer};
        MovingStep([&] {
            // Runs go from low to high, each into room already given up, so none overwrites one
            // that is still to be moved.
            for (std::size_t r = 0; r < runs.size(); ++r)
                MovePackedFiles(runs[r].start, runs[r].end, runs[r].shift, removing, false, r + 1 == runs.size());
            // When only entries at the end are removed there is no run, and so no MovePackedFiles
            // to send the closing progress call.
            if (runs.empty() && removing && !removing->RequestLastCallback(0)) {
                removing->CallbackEnd();
                ThrowError(CZipException::abortedAction);
            }
        });
    }
    std::vector<CZipFileHeader*> removed;
    // gone grows as shift did above, so a kept header drops by the room of the removed entries
    // before it: the entry at 250 in the example goes to 100.
    ZIP_SIZE_TYPE gone = 0;
    for (std::size_t k = 0; k < plan.size(); ++k) {
        if (plan[k].m_bDelete) {
            removed.push_back(plan[k].m_pHeader);
            gone += offsets[k + 1] - offsets[k];
        } else {
            plan[k].m_pHeader->m_uOffset -= gone;
        }
    }
    m_centralDir.RemoveHeaders(removed);
    if (shift && !rebuild) {
        ZIP_FILE_USIZE length = before + archiveEnd - shift;
        m_storage.m_pFile->SetLength(length);
        m_storage.m_pFile->Seek(ZIP_FILE_SIZE(length), int(CZipAbstractFile::begin));
    }
    if (removing)
        removing->CallbackEnd();
    if (m_bAutoFlush)
        Flush();
    return true;
}

// Rewrites the name in the local header; when its stored length changes, all that follows the name
// moves by the difference. A name equal to the present one returns true without touching the file.
bool CZipArchive::RenameFile(ZIP_INDEX_TYPE index, const char* newName)
{
    if (IsClosed() || m_storage.IsSegmented() || m_iFileOpened != extrNone || !m_centralDir.IsValidIndex(index)
        || m_storage.IsReadOnly() || !newName)
        return false;
    CZipFileHeader* header = m_centralDir[index];
    CZipString name(newName);
    if (header->IsDirectory()) {
        if (!CZipPathComponent::HasEndingSeparator(name))
            name += '/';
    } else {
        CZipPathComponent::RemoveSeparators(name);
    }
    CZipString oldName = header->GetFileName(false);
    if (name.Collate(oldName.c_str()) == 0)
        return true;
    if (name.size() > 0xFFFF)
        ThrowError(CZipException::tooLongData);

    const ZIP_SIZE_TYPE before = m_storage.m_uBytesBeforeZip;
    CZipAbstractFile* file = m_storage.m_pFile;
    m_storage.Flush();
    char lengths[4];
    // In a local header the name length stands at byte 26 and the extra field length at byte 28.
    // They are read from the file because the space to replace is that of the name stored there.
    file->Seek(ZIP_FILE_SIZE(before + header->m_uOffset + 26), int(CZipAbstractFile::begin));
    if (file->Read(lengths, 4) != 4)
        ThrowError(CZipException::badZipFile);
    uint16_t oldLength = ReadUInt16(lengths);
    uint16_t extraLength = ReadUInt16(lengths + 2);

    // The stored bytes of the new name, taken before anything changes.
    CZipFileHeader renamed(*header);
    renamed.m_stringSettings.m_bStoreNameInExtraData = m_centralDir.m_stringSettings.m_bStoreNameInExtraData;
    renamed.m_stringSettings.m_uNameCodePage = m_centralDir.m_stringSettings.m_uNameCodePage;
    renamed.SetFileName(name.c_str());
    renamed.PrepareFileName();
    uint16_t newLength = uint16_t(renamed.m_pszFileNameBuffer.GetSize());
    long long delta = (long long)newLength - oldLength;
    // The first byte after the old name, as the fixed part of a local header is 30 bytes. For an
    // entry at 100 renamed from 5 to 9 stored bytes, delta is 4, from is 135, and the byte at 135
    // goes to 139.
    ZIP_SIZE_TYPE from = header->m_uOffset + 30 + oldLength;
    CZipActionCallback* callback = delta != 0 ? m_callbacks.Get(CZipActionCallback::cbRename) : nullptr;

    bool built = delta != 0 && CanBuildEditedCopy();
    if (built) {
        // The copy takes everything but the old name, what follows it already at its new place.
        ZIP_SIZE_TYPE archiveEnd = m_centralDir.m_info.m_uOffset;
        // The first piece ends before the two length fields; these and the name are written into
        // the copy further down.
        ZIP_SIZE_TYPE head = before + header->m_uOffset + 26;
        if (callback) {
            callback->Init(oldName.c_str(), GetArchivePath().c_str());
            callback->SetTotal(head + archiveEnd - from);
        }
        BuildEditedCopy({{0, head, 0}, {before + from, archiveEnd - from, ZIP_FILE_USIZE((long long)(before + from) + delta)}},
                        ZIP_FILE_USIZE((long long)(before + archiveEnd) + delta), callback);
        if (callback)
            callback->CallbackEnd();
    } else {
        m_centralDir.RemoveFromDisk();
    }
    // Building the copy may have put another file behind the storage, so the pointer is taken
    // again.
    file = m_storage.m_pFile;

    // The header itself changes only now: a copy that was stopped has thrown above and left it
    // with its old name.
    header->m_stringSettings.m_bStoreNameInExtraData = m_centralDir.m_stringSettings.m_bStoreNameInExtraData;
    header->m_stringSettings.m_uNameCodePage = m_centralDir.m_stringSettings.m_uNameCodePage;
    header->SetFileName(name.c_str());
    header->PrepareFileName();
    // The directory's Unicode path would name the entry as it was called
    // before; the local header keeps its own, whose check no longer matches.
    header->m_aCentralExtraData.Remove(CZipExtraField::headerUnicodePath);

    MovingStep([&] {
        if (delta != 0 && !built) {
            m_pBuffer.Allocate(m_iBufferSize);
            BufferRelease release{m_pBuffer};
            ZIP_FILE_USIZE length = file->GetLength();
            ZIP_SIZE_TYPE archiveEnd = length - before;
            if (callback) {
                callback->Init(oldName.c_str(), GetArchivePath().c_str());
                callback->SetTotal(archiveEnd - from);
            }
            // Growing needs the longer file before the bytes move up; shrinking cuts the file only
            // when they have moved down.
            if (delta > 0) {
                file->SetLength(length + ZIP_FILE_USIZE(delta));
                MovePackedFiles(from, archiveEnd, ZIP_SIZE_TYPE(delta), callback, true, true);
            } else {
                MovePackedFiles(from, archiveEnd, ZIP_SIZE_TYPE(-delta), callback, false, true);
                file->SetLength(length - ZIP_FILE_USIZE(-delta));
            }
            if (callback)
                callback->CallbackEnd();
        }
        if (delta != 0) {
            for (ZIP_INDEX_TYPE i = index + 1; i < m_centralDir.GetCount(); ++i)
                m_centralDir[i]->m_uOffset = ZIP_SIZE_TYPE((long long)m_centralDir[i]->m_uOffset + delta);
        }
        char fields[4];
        // This runs for a copy, a move in place and a name of equal length alike. The extra
        // field's length is unchanged, but the copy left its place unwritten.
        WriteUInt16(fields, newLength);
        WriteUInt16(fields + 2, extraLength);
        file->Seek(ZIP_FILE_SIZE(before + header->m_uOffset + 26), int(CZipAbstractFile::begin));
        file->Write(fields, 4);
        file->Write(header->m_pszFileNameBuffer.GetBuffer(), newLength);
        header->Local().m_uFileNameSize = newLength;
        file->SeekToEnd();
    });
    m_centralDir.InvalidateFindFast();
    if (m_bAutoFlush)
        Flush();
    return true;
}

// Makes the room at a replaced entry's place exactly size bytes by moving the data behind it. The
// file must stand at the start of that place when this is called, since start comes from the
// current position, and the entry must not be the last.
void CZipArchive::MakeSpaceForReplace(ZIP_INDEX_TYPE replaceIndex, ZIP_SIZE_TYPE size, const char* name)
{
    ZIP_ASSERT(replaceIndex + 1 < GetCount());
    ZIP_SIZE_TYPE before = m_storage.m_uBytesBeforeZip;
    CZipAbstractFile* file = m_storage.m_pFile;
    ZIP_SIZE_TYPE start = file->GetPosition() - before;
    ZIP_SIZE_TYPE end = ~ZIP_SIZE_TYPE(0);
    for (ZIP_INDEX_TYPE i = 0; i < GetCount(); ++i) {
        ZIP_SIZE_TYPE offset = m_centralDir[i]->m_uOffset;
        if (i != replaceIndex && offset > start)
            end = std::min(end, offset);
    }
    ZIP_ASSERT(end != ~ZIP_SIZE_TYPE(0));
    ZIP_SIZE_TYPE space = end - start;
    if (size == space)
        return;
    MovingStep([&] {
        ZIP_FILE_USIZE length = file->GetLength();
        ZIP_SIZE_TYPE archiveEnd = length - before;
        bool forward = size > space;
        // With start 100, the next entry at 250 and a size of 180, the room is 150, so everything
        // from 250 on moves up by 30 and the next entry's offset becomes 280.
        ZIP_SIZE_TYPE difference = forward ? size - space : space - size;
        CZipActionCallback* callback = m_callbacks.Get(CZipActionCallback::cbMoveData);
        if (callback) {
            callback->Init(name, GetArchivePath().c_str());
            callback->SetTotal(archiveEnd - end);
        }
        if (forward) {
            file->SetLength(length + difference);
            MovePackedFiles(end, archiveEnd, difference, callback, true, true);
        } else {
            MovePackedFiles(end, archiveEnd, difference, callback, false, true);
            file->SetLength(length - difference);
        }
        // The move left the file position elsewhere, and the caller writes the new local header at
        // start.
        m_storage.Seek(start);
        for (ZIP_INDEX_TYPE i = replaceIndex + 1; i < GetCount(); ++i) {
            ZIP_SIZE_TYPE& offset = m_centralDir[i]->m_uOffset;
            offset = forward ? offset + difference : offset - difference;
        }
        if (callback)
            callback->CallbackEnd();
    });
}

// Copies one entry's packed bytes without decompressing them. The caller must have allocated
// m_pBuffer: the loop takes its steps from the buffer's size and would not advance with an empty
// one. The overloads below do this and also call Flush, which is left out here so that several
// entries can share one.
bool CZipArchive::GetFromArchive(CZipArchive& source, ZIP_INDEX_TYPE index, const char* newName, ZIP_INDEX_TYPE replaceIndex,
                                 bool keepSystemCompatibility, CZipActionCallback* callback)
{
    if (&source == this || IsClosed() || source.IsClosed() || m_iFileOpened != extrNone
        || source.m_iFileOpened != extrNone || m_storage.IsSegmented() == -1 || m_storage.IsReadOnly()
        || !source.m_centralDir.IsValidIndex(index))
        return false;
    // MakeSpaceForReplace fetches a callback of another type in between, in case it is the same
    // object the type is kept and set again before Init.
    int callbackType = callback ? callback->m_iType : 0;
    // The packed bytes go over as they are: any method will do.
    source.m_centralDir.OpenFile(index, true);
    // Only the local header and the way to the packed data were wanted; the loop below reads on
    // from where the source's storage now stands.
    source.m_centralDir.m_pOpenedFile = nullptr;
    CZipFileHeader* original = source.m_centralDir[index];
    CZipFileHeader copy = *original;
    // The copy carries the local header's values on.
    original->ReleaseLocal(&source.m_centralDir.m_pSpareLocal);
    // The local header of the copy announces the real sizes: they are known.
    copy.Local().m_uComprSize = copy.GetDataSize(false, true);
    copy.Local().m_uUncomprSize = copy.m_uUncomprSize;
    if (!keepSystemCompatibility && copy.GetSystemCompatibility() != m_iArchiveSystCompatib) {
        uint32_t attributes = copy.GetSystemAttr();
        copy.SetSystemCompatibility(m_iArchiveSystCompatib);
        copy.SetSystemAttr(attributes);
    }
    if (newName && CZipString(newName) != copy.GetFileName(false)) {
        // A Unicode path would name the entry as it was called before.
        copy.m_aCentralExtraData.Remove(CZipExtraField::headerUnicodePath);
        copy.Local().m_aExtraData.Remove(CZipExtraField::headerUnicodePath);
        copy.SetFileName(newName);
    }
    CZipString name = copy.GetFileName(false);
    if (!UpdateReplaceIndex(replaceIndex))
        return false;
    bool replacing = replaceIndex != ZIP_INDEX_NONE;

    CZipFileHeader* header = m_centralDir.AddNewFile(copy, replaceIndex, copy.GetCompressionLevel(), true);
    m_iFileOpened = extrWriting;
    try {
        if (replacing)
            MakeSpaceForReplace(replaceIndex, header->GetLocalSize(false) + header->m_uComprSize + header->GetDataDescriptorSize(&m_storage),
                                name.c_str());
        if (callback) {
            callback->m_iType = callbackType;
            callback->Init(name.c_str(), source.GetArchivePath().c_str());
            callback->SetTotal(header->m_uComprSize);
        }
        header->WriteLocal(&m_storage);
        ZIP_SIZE_TYPE left = header->m_uComprSize;
        bool stopped = false;
        while (left) {
            uint32_t n = uint32_t(std::min<ZIP_SIZE_TYPE>(left, m_pBuffer.GetSize()));
            source.m_storage.Read(m_pBuffer.m_pBuffer, n, false);
            m_storage.Write(m_pBuffer.m_pBuffer, n, false);
            left -= n;
            if (callback && !callback->RequestCallback(n)) {
                stopped = true;
                break;
            }
        }
        if (!stopped && callback && !callback->RequestLastCallback(0))
            stopped = true;
        // Stopped in the middle of the data, so the entry is dropped. A new entry in an
        // unsegmented archive has cost no other entry anything and gives abortedSafely; a
        // replacement has already written over the old one and gives abortedAction. With
        // m_iFileOpened reset, the handler below does not drop it twice.
        if (stopped && left) {
            int cause = m_storage.IsSegmented() != 1 && !replacing ? CZipException::abortedSafely : CZipException::abortedAction;
            m_centralDir.DropOpenedFile();
            m_iFileOpened = extrNone;
            callback->CallbackEnd();
            CZipException::Throw(cause);
        }
        m_centralDir.m_pOpenedFile = nullptr;
        m_iFileOpened = extrNone;
        header->WriteDataDescriptor(&m_storage);
        m_storage.Flush();
        // All bytes were already over when the stop came, so the entry was completed first and
        // stays.
        if (stopped) {
            callback->CallbackEnd();
            CZipException::Throw(CZipException::abortedSafely);
        }
    } catch (const CZipException& e) {
        if (m_iFileOpened == extrWriting) {
            m_centralDir.DropOpenedFile();
            m_iFileOpened = extrNone;
        }
        // The old entry's bytes have been written over and the new ones are not whole, unless the
        // stop came after completion.
        if (replacing && e.m_iCause != CZipException::abortedSafely)
            m_bEditBroken = true;
        throw;
    }
    if (callback)
        callback->CallbackEnd();
    return true;
}

bool CZipArchive::GetFromArchive(CZipArchive& source, ZIP_INDEX_TYPE index, const char* newName, ZIP_INDEX_TYPE replaceIndex,
                                 bool keepSystemCompatibility)
{
    m_pBuffer.Allocate(m_iBufferSize);
    bool result;
    {
        BufferRelease release{m_pBuffer};
        result = GetFromArchive(source, index, newName, replaceIndex, keepSystemCompatibility,
                                m_callbacks.Get(CZipActionCallback::cbGet));
    }
    if (result && m_bAutoFlush)
        Flush();
    return result;
}

// Sorts the caller's array and copies in that order. The first refusal ends the run with false,
// and the entries copied before it stay in the archive.
bool CZipArchive::GetFromArchive(CZipArchive& source, CZipArray<ZIP_INDEX_TYPE>& indexes, bool keepSystemCompatibility)
{
    indexes.Sort(true);
    {
        m_pBuffer.Allocate(m_iBufferSize);
        BufferRelease release{m_pBuffer};
        for (std::size_t i = 0; i < indexes.GetSize(); ++i) {
            if (!GetFromArchive(source, indexes[i], nullptr, ZIP_INDEX_NONE, keepSystemCompatibility,
                                m_callbacks.Get(CZipActionCallback::cbGet)))
                return false;
        }
    }
    if (m_bAutoFlush)
        Flush();
    return true;
}

// Moves the packed data up and leaves offset bytes at the front for the caller to fill. With 1000
// bytes and an offset of 300 the file grows to 1300, 0-1000 goes to 300-1300 and an entry at 0 is
// then at 300. The directory leaves the disk first, so that the file length covers the packed data
// alone. An archive with bytes before it is refused.
bool CZipArchive::ShiftData(ZIP_SIZE_TYPE offset)
{
    if (IsClosed() || m_storage.IsSegmented() || m_iFileOpened != extrNone || m_storage.m_uBytesBeforeZip
        || m_storage.IsReadOnly())
        return false;
    if (offset == 0)
        return true;
    m_centralDir.RemoveFromDisk();
    m_pBuffer.Allocate(m_iBufferSize);
    BufferRelease release{m_pBuffer};
    MovingStep([&] {
        CZipAbstractFile* file = m_storage.m_pFile;
        ZIP_FILE_USIZE length = file->GetLength();
        CZipActionCallback* callback = m_callbacks.Get(CZipActionCallback::cbMoveData);
        if (callback) {
            callback->Init(nullptr, GetArchivePath().c_str());
            callback->SetTotal(length);
        }
        file->SetLength(length + offset);
        MovePackedFiles(0, length, offset, callback, true, true);
        for (ZIP_INDEX_TYPE i = 0; i < GetCount(); ++i)
            m_centralDir[i]->m_uOffset += offset;
        if (callback)
            callback->CallbackEnd();
    });
    return true;
}

// Puts data in front of the archive and, given newExtension for an archive on disk, closes it and
// renames its file. Empty data returns true before either happens. With an extension, true means
// that the rename and the executable attribute both succeeded.
bool CZipArchive::PrependData(CZipAbstractFile& data, const char* newExtension)
{
    if (data.IsClosed())
        return false;
    ZIP_FILE_USIZE length = data.GetLength();
    if (length == 0)
        return true;
    if (!ShiftData(length))
        return false;
    MovingStep([&] {
        m_pBuffer.Allocate(m_iBufferSize);
        BufferRelease release{m_pBuffer};
        data.SeekToBegin();
        m_storage.m_pFile->SeekToBegin();
        for (;;) {
            unsigned int n = data.Read(m_pBuffer.m_pBuffer, m_pBuffer.GetSize());
            if (n == 0)
                break;
            m_storage.m_pFile->Write(m_pBuffer.m_pBuffer, n);
        }
        m_storage.m_pFile->SeekToEnd();
    });
    if (m_storage.m_bInMemory || !newExtension)
        return true;
    CZipString path = GetArchivePath();
    Close();
    CZipPathComponent component(path.c_str());
    component.SetExtension(newExtension);
    std::size_t slash = path.rfind('/');
    CZipString renamed = (slash == CZipString::npos ? CZipString() : path.Left(slash + 1)) + component.GetFileName();
    return ZipPlatform::RenameFile(path.c_str(), renamed.c_str(), false) && ZipPlatform::SetExeAttr(renamed.c_str());
}

bool CZipArchive::PrependData(const char* path, const char* newExtension)
{
    CZipFile file;
    if (!file.Open(path, CZipFile::modeRead | CZipFile::shareDenyNone, false))
        return false;
    return PrependData(file, newExtension);
}
