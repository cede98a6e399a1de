#pragma once
// A stream made of pieces: bytes of our own, ranges of volume files, and ranges
// decrypted as they are read. The decoders read archives rewritten this way, so
// that a volume set, a set opened at a later volume or an encrypted archive reaches
// them as one plain archive without being copied.

#include "RarCrypt.h"
#include "RarInput.h"

#include <memory>
#include <string>
#include <vector>

namespace rar {

class RarStream : public RarInput {
public:
    void AddBytes(std::string bytes);
    void AddRange(std::shared_ptr<RarInput> file, uint64_t offset, uint64_t size);
    // size bytes of plain text from the ciphertext at offset (whole blocks from there),
    // AES-CBC with the key and first IV given.
    void AddDecrypted(std::shared_ptr<RarInput> file, uint64_t offset, uint64_t size, const RarCipherKey& key);
    void Append(const RarStream& other);

    std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t size) override;
    uint64_t Size() const override { return m_size; }
    // Where a read from offset meets the next piece: a reader that never crosses it
    // never takes bytes of an entry before it is asked for them.
    uint64_t PieceEnd(uint64_t offset) const;
    // The stream is this file from its start to its end, unchanged.
    bool IsWholeFile(const RarInput** file) const;

private:
    struct Piece {
        uint64_t start = 0;  // in the stream
        uint64_t size = 0;
        std::string bytes;
        std::shared_ptr<RarInput> file;
        uint64_t offset = 0;  // in the file
        bool encrypted = false;
        RarCipherKey key;
    };
    std::size_t ReadPiece(const Piece& piece, uint64_t at, uint8_t* out, std::size_t size);
    const Piece* Find(uint64_t offset) const;

    std::vector<Piece> m_pieces;
    uint64_t m_size = 0;
};

}  // namespace rar
