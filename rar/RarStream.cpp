/*
 * Serves reads of one continuous stream from an ordered list of pieces. Each piece added starts
 * where the stream ended, so the pieces are sorted, without gaps and not empty, and Find can
 * search them by halves. ReadAt cuts a request at the piece borders, and ReadPiece fetches each
 * share from memory, from a file, or by decrypting the blocks around it.
 */
#include "RarStream.h"

#include <algorithm>
#include <cstring>

namespace rar {

void RarStream::AddBytes(std::string bytes)
{
    if (bytes.empty())
        return;
    Piece piece;
    piece.start = m_size;
    // Size is taken before the move, which may leave the string empty.
    piece.size = bytes.size();
    piece.bytes = std::move(bytes);
    m_size += piece.size;
    m_pieces.push_back(std::move(piece));
}

// The file must not be null: a piece without one is read as bytes in memory. The range is not
// checked here; one past the file's end shows up as a short read.
void RarStream::AddRange(std::shared_ptr<RarInput> file, uint64_t offset, uint64_t size)
{
    if (size == 0)
        return;
    Piece piece;
    piece.start = m_size;
    piece.size = size;
    piece.file = std::move(file);
    piece.offset = offset;
    m_size += size;
    m_pieces.push_back(std::move(piece));
}

void RarStream::AddDecrypted(std::shared_ptr<RarInput> file, uint64_t offset, uint64_t size, const RarCipherKey& key)
{
    if (size == 0)
        return;
    Piece piece;
    piece.start = m_size;
    piece.size = size;
    piece.file = std::move(file);
    piece.offset = offset;
    piece.encrypted = true;
    piece.key = key;
    m_size += size;
    m_pieces.push_back(std::move(piece));
}

void RarStream::Append(const RarStream& other)
{
    // Each piece is copied, since its start changes here while the other stream keeps its own.
    // Files are shared and no data is read.
    for (Piece piece : other.m_pieces) {
        piece.start = m_size;
        m_size += piece.size;
        m_pieces.push_back(std::move(piece));
    }
}

const RarStream::Piece* RarStream::Find(uint64_t offset) const
{
    // Finds the first piece that starts after the offset; the one before it is the candidate. With
    // pieces at 0 (7 bytes) and 7 (20 bytes), offset 7 gives the second and 27 none.
    auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), offset,
                               [](uint64_t value, const Piece& p) { return value < p.start; });
    if (it == m_pieces.begin())
        return nullptr;
    --it;
    return offset < it->start + it->size ? &*it : nullptr;
}

uint64_t RarStream::PieceEnd(uint64_t offset) const
{
    const Piece* piece = Find(offset);
    return piece ? piece->start + piece->size : m_size;
}

bool RarStream::IsWholeFile(const RarInput** file) const
{
    if (m_pieces.size() != 1 || !m_pieces[0].file || m_pieces[0].encrypted || m_pieces[0].offset != 0 ||
        m_pieces[0].size != m_pieces[0].file->Size())
        return false;
    *file = m_pieces[0].file.get();
    return true;
}

std::size_t RarStream::ReadAt(uint64_t offset, void* buffer, std::size_t size)
{
    auto* out = static_cast<uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const Piece* piece = Find(offset + done);
        if (!piece)
            break;
        const uint64_t at = offset + done - piece->start;
        const std::size_t want = std::size_t(std::min<uint64_t>(size - done, piece->size - at));
        const std::size_t got = ReadPiece(*piece, at, out + done, want);
        done += got;
        // Going on would put the next piece's bytes where the missing ones belong.
        if (got < want)
            break;
    }
    return done;
}

std::size_t RarStream::ReadPiece(const Piece& piece, uint64_t at, uint8_t* out, std::size_t size)
{
    if (!piece.file) {
        std::memcpy(out, piece.bytes.data() + at, size);
        return size;
    }
    if (!piece.encrypted)
        return piece.file->ReadAt(piece.offset + at, out, size);
    // CBC: a block needs only the ciphertext block before it.
    uint64_t first = at / 16 * 16;
    // Rounded out to whole blocks: 10 bytes at 20 need 16 to 32, and 4 plain bytes are skipped.
    // The last block is read whole even when the piece ends inside it.
    const uint64_t last = (at + size + 15) / 16 * 16;
    uint8_t iv[16];
    if (first == 0) {
        std::memcpy(iv, piece.key.iv.data(), 16);
    } else if (piece.file->ReadAt(piece.offset + first - 16, iv, 16) != 16) {
        return 0;
    }
    std::size_t done = 0;
    uint8_t cipher[64 * 1024];
    uint8_t plain[64 * 1024];
    // The iv is not reloaded between turns: each chunk counts on AesCbcDecrypt having moved it on.
    while (first < last && done < size) {
        const std::size_t chunk = std::size_t(std::min<uint64_t>(sizeof cipher, last - first));
        const std::size_t got = piece.file->ReadAt(piece.offset + first, cipher, chunk) / 16 * 16;
        if (got == 0 || !AesCbcDecrypt(piece.key, iv, cipher, plain, got))
            break;
        // Only the first chunk can have bytes to skip; later ones start where the copy stopped.
        const uint64_t skip = at + done > first ? at + done - first : 0;
        if (skip < got) {
            const std::size_t take = std::size_t(std::min<uint64_t>(got - skip, size - done));
            std::memcpy(out + done, plain + skip, take);
            done += take;
        }
        first += got;
        if (got < chunk)
            break;
    }
    return done;
}

}  // namespace rar
