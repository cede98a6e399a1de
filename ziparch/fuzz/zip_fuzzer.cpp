// libFuzzer target for the ZIP engine: opens the input from memory as an
// archive, lists every entry, tests it, and extracts it to memory and into a
// folder of its own, with a password set so that encrypted entries are read
// too, and copies entries as a rename does; then again with a lenient read. Any failure must be a CZipException;
// the sanitizers catch the rest. A test of all entries that streams the
// directory must end as the one that holds it does, for the same cause, and a
// walk of the directory must list what the full read lists; a lenient read
// must list what a strict one does wherever that succeeds, refusing nothing,
// and the entries it keeps must never share a byte of their data: the
// program aborts where they differ.
//
//   CC=clang CXX=clang++ cmake -B build-fuzz -DHALCYON_FUZZ=ON -DHALCYON_ENGINES_ONLY=ON
//   build-fuzz/ziparch/zip_fuzzer -max_len=65536 corpus/ seeds/

#include "RemoveTree.h"
#include "ZipArchive.h"
#include "ZipMemFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Declared sizes beyond this are not inflated here: a few bytes of input may
// claim gigabytes, which tells nothing more about the parser.
constexpr ZIP_SIZE_TYPE kLargestEntry = 8u << 20;

const std::string& scratchFolder()
{
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zip_fuzzer.XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return pattern;
    }();
    return folder;
}

void visitEntries(CZipArchive& archive)
{
    const ZIP_INDEX_TYPE count = archive.GetCount(false);
    for (ZIP_INDEX_TYPE i = 0; i < count; ++i) {
        CZipFileHeader* header = archive.GetFileInfo(i);
        if (!header)
            continue;
        const CZipString name = header->GetFileName(false);
        (void)header->GetComment();
        (void)header->GetShownFileName();
        (void)header->IsDirectory();
        (void)header->GetSystemAttr();
        (void)header->GetTime();
        // The name index, a copy that owns its bytes, and the extra records one by one.
        (void)archive.FindFile(name.c_str(), CZipArchive::ffCaseSens);
        (void)archive.FindFile(name.c_str(), CZipArchive::ffNoCaseSens, true);
        CZipFileHeader copy;
        if (archive.GetFileInfo(copy, i)) {
            for (std::size_t k = 0; k < copy.m_aCentralExtraData.GetCount(); ++k)
                (void)copy.m_aCentralExtraData.GetAt(k)->GetTotalSize();
            (void)copy.GetSize();
        }
        if (header->m_uUncomprSize > kLargestEntry)
            continue;
        try {
            archive.TestFile(i, 65536);
        } catch (const CZipException&) {
        }
        try {
            CZipMemFile memory;
            archive.ExtractFile(i, memory, true, 65536);
        } catch (const CZipException&) {
        }
        try {
            archive.ExtractFile(i, scratchFolder().c_str(), true, nullptr, 65536);
        } catch (const CZipException&) {
        }
    }
}

// Copies the first entry under a new name and the second under its own into
// an archive in memory, as a rename does, and reads the copy back.
void copyRenamed(CZipArchive& source)
{
    if (source.GetCount(false) == 0)
        return;
    CZipMemFile memory;
    CZipArchive copy;
    try {
        copy.Open(memory, CZipArchive::zipCreate);
        copy.GetFromArchive(source, 0, "renamed", ZIP_INDEX_NONE, true);
        if (source.GetCount(false) > 1)
            copy.GetFromArchive(source, 1, nullptr, ZIP_INDEX_NONE, true);
        copy.Close(CZipArchive::afNoException);
        memory.SeekToBegin();
        copy.Open(memory, CZipArchive::zipOpenReadOnly);
        for (ZIP_INDEX_TYPE i = 0; i < copy.GetCount(false); ++i)
            (void)copy.GetFileInfo(i)->GetShownFileName();
        copy.Close(CZipArchive::afNoException);
    } catch (const CZipException&) {
        try {
            copy.Close(CZipArchive::afAfterException);
        } catch (const CZipException&) {
        }
    }
}

// Tests every entry after an open that holds the directory or streams it: the
// first cause met, -1 when all pass, -2 when a test answered false. Archives
// that declare an entry too large to inflate here are left untested (large).
int testAll(CZipMemFile& input, bool streamed, bool& large)
{
    CZipArchive archive;
    int cause = -1;
    try {
        input.SeekToBegin();
        archive.Open(input, streamed ? CZipArchive::zipOpenToTest : CZipArchive::zipOpenReadOnly);
        archive.SetPassword("fuzz");
        bool passed = true;
        if (streamed) {
            passed = archive.TestAllFiles(65536);
        } else {
            for (ZIP_INDEX_TYPE i = 0; i < archive.GetCount(false); ++i)
                large = large || archive.GetFileInfo(i)->m_uUncomprSize > kLargestEntry;
            for (ZIP_INDEX_TYPE i = 0; !large && passed && i < archive.GetCount(false); ++i)
                passed = archive.TestFile(i, 65536);
        }
        archive.Close(CZipArchive::afNoException);
        cause = passed ? -1 : -2;
    } catch (const CZipException& e) {
        cause = e.m_iCause;
        try {
            archive.Close(CZipArchive::afAfterException);
        } catch (const CZipException&) {
        }
    }
    return cause;
}

// Each entry's name, place and sizes as an open lists them, or the cause it
// fails with: through a walk (a full read where the walk hands over) or the
// full read alone, strict or lenient.
std::string listingOf(CZipMemFile& input, bool walk, bool lenient = false)
{
    std::string listed;
    auto note = [&](const CZipFileHeader& h) {
        listed += std::string(h.GetFileName()) + '|' + std::to_string(h.m_uOffset) + '|' + std::to_string(h.m_uComprSize)
                  + '|' + std::to_string(h.m_uUncomprSize) + (h.m_bRefused ? "|refused\n" : "\n");
    };
    CZipArchive archive;
    archive.SetExhaustiveRead(true);
    archive.SetLenientRead(lenient);
    try {
        input.SeekToBegin();
        archive.Open(input, walk ? CZipArchive::zipOpenToWalk : CZipArchive::zipOpenReadOnly);
        bool whole = !archive.IsDirectoryStreamed();
        if (!whole && archive.WalkEntries([&] {
                note(*archive.GetFileInfo(0));
                return true;
            }) == CZipCentralDir::WalkOutcome::readWhole) {
            archive.Close(CZipArchive::afNoException);
            listed.clear();
            input.SeekToBegin();
            archive.Open(input, CZipArchive::zipOpenReadOnly);
            whole = true;
        }
        for (ZIP_INDEX_TYPE i = 0; whole && i < archive.GetCount(false); ++i)
            note(*archive.GetFileInfo(i));
        archive.Close(CZipArchive::afNoException);
    } catch (const CZipException& e) {
        listed = "cause " + std::to_string(e.m_iCause);
        try {
            archive.Close(CZipArchive::afAfterException);
        } catch (const CZipException&) {
        }
    }
    return listed;
}

// The entries a lenient read keeps of an archive in one file: none shares a
// byte of its local header and data with another or with the directory.
bool keptEntriesApart(CZipArchive& archive)
{
    if (archive.m_storage.IsSegmented() != 0)
        return true;
    std::vector<std::pair<ZIP_SIZE_TYPE, ZIP_SIZE_TYPE>> ranges;
    for (ZIP_INDEX_TYPE i = 0; i < archive.GetCount(false); ++i) {
        const CZipFileHeader* h = archive.GetFileInfo(i);
        if (!h->m_bRefused)
            ranges.emplace_back(h->m_uOffset, h->m_uComprSize);
    }
    std::sort(ranges.begin(), ranges.end());
    CZipCentralDir::Info info;
    archive.GetCentralDirInfo(info);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const ZIP_SIZE_TYPE limit = i + 1 < ranges.size() ? ranges[i + 1].first : info.m_uOffset;
        const auto [offset, packed] = ranges[i];
        if (offset > limit || limit - offset < CZipFileHeader::localHeaderSize
            || packed > limit - offset - CZipFileHeader::localHeaderSize)
            return false;
    }
    return true;
}

// Opens the input, strictly or leniently as the application does, and visits
// every entry; false where the entries a lenient read keeps overlap.
bool readWhole(CZipMemFile& input, bool lenient)
{
    CZipArchive archive;
    archive.SetExhaustiveRead(true);
    archive.SetLenientRead(lenient);
    bool apart = true;
    try {
        input.SeekToBegin();
        archive.Open(input, CZipArchive::zipOpenReadOnly);
        archive.SetPassword("fuzz");
        (void)archive.GetGlobalComment();
        apart = !lenient || keptEntriesApart(archive);
        visitEntries(archive);
        copyRenamed(archive);
        archive.Close(CZipArchive::afNoException);
    } catch (const CZipException&) {
        try {
            archive.Close(CZipArchive::afAfterException);
        } catch (const CZipException&) {
        }
    }
    return apart;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CZipMemFile input;
    input.Write(data, unsigned(size));
    readWhole(input, false);
    bool large = false;
    const int held = testAll(input, false, large);
    if (!large && testAll(input, true, large) != held)
        std::abort();
    const std::string strict = listingOf(input, false);
    if (listingOf(input, true) != strict)
        std::abort();
    const std::string lenient = listingOf(input, false, true);
    if (listingOf(input, true, true) != lenient)
        std::abort();
    if (strict.rfind("cause ", 0) != 0 && lenient != strict)
        std::abort();
    if (!readWhole(input, true))
        std::abort();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(scratchFolder(), ignored))
        halcyon::test::removeTree(entry.path().string());
    return 0;
}
