// Feeds arbitrary bytes to the header reader, with a password for encrypted headers,
// and to what is built from its headers: attribute texts, times, names, comments
// decoded as a listing decodes them, and the plain archive the decoders read (joined
// parts, decrypted data cut at its end), which is read back whole and walked again.

#include "RarComment.h"
#include "RarDestination.h"
#include "RarHeaders.h"
#include "RarPlain.h"
#include "SenseHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Real derivations take 2^18 rounds and more: fixed keys keep the fuzzer fast, and
// let seeds be encrypted outside it (RAR 3: key 16 x 0x11, IV 16 x 0x22; RAR 5: key
// 32 x 0x33, check value 8 x 0x55).
class CheapKeys : public rar::RarKeyCache {
protected:
    rar::RarCipherKey DeriveRar3(const std::string&, const uint8_t*) override
    {
        rar::RarCipherKey key;
        key.key.fill(0x11);
        key.iv.fill(0x22);
        return key;
    }
    rar::Rar5Secrets DeriveRar5(const std::string&, const uint8_t*, unsigned) override
    {
        rar::Rar5Secrets secrets;
        secrets.key.fill(0x33);
        secrets.hashKey.fill(0x44);
        secrets.check.fill(0x55);
        return secrets;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    auto input = std::make_shared<rar::RarMemoryInput>(data, size);
    CheapKeys keys;
    rar::RarHeaderPassword password;
    password.ask = [] { return std::string("pw"); };
    password.keys = &keys;
    rar::RarHeaderReader reader(*input, password);
    if (!reader.IsArchive())
        return 0;
    rar::SetScan scan;
    scan.format = reader.Format();
    scan.solid = reader.IsSolid();
    scan.files->AddOpen("fuzz.rar", input);
    scan.volumes.push_back("fuzz.rar");
    rar::RarHeader header;
    for (int i = 0; i < 100000 && reader.Next(header) == rar::RarHeaderReader::Status::Ok; ++i) {
        bool folder = false;
        (void)rar::RarAttributeText(header.hostOS, header.attributes, &folder);
        (void)header.mtime.GetUnix();
        (void)header.ctime.GetUnix();
        (void)rar::ConvertPath(header.name);
        // Comments are decoded as the listing decodes them; encrypted ones would need
        // real key derivations, and the plain archive below covers their decryption.
        if (header.kind == rar::RarHeader::Kind::Service && header.packedSize <= 4096 && !header.encrypted) {
            rar::CommandData options;
            rar::RarRun run(options);
            std::string problem;
            (void)rar::ReadCommentData(*input, reader.Format(), header, run, &problem);
        }
        if (header.kind == rar::RarHeader::Kind::File) {
            // Parts of one file follow each other, as in a set read as one volume.
            if (!header.splitBefore || scan.entries.empty() || !scan.entries.back().last().splitAfter)
                scan.entries.emplace_back();
            scan.entries.back().parts.push_back({0, header});
        }
        if (header.kind == rar::RarHeader::Kind::End)
            break;
    }
    const bool rar5 = scan.format == rar::RarFormat::Rar5;
    rar::RarPlain plain = rar::BuildPlain(scan, 0, scan.entries.size(), [&keys, rar5](const rar::RarHeader& part) {
        std::optional<rar::RarCipherKey> key;
        if (!part.hasSalt)
            return key;
        if (!rar5)
            return key = keys.Rar3("pw", part.salt.data());
        key = rar::RarCipherKey();
        key->key = keys.Rar5("pw", part.salt.data(), part.kdfLog2).key;
        key->bits = 256;
        key->iv = part.iv;
        return key;
    });
    uint8_t buffer[4096];
    for (uint64_t at = 0; at < plain.stream->Size();) {
        const std::size_t got = plain.stream->ReadAt(at, buffer, sizeof buffer);
        if (got == 0)
            break;
        at += got;
    }
    rar::RarHeaderReader again(*plain.stream);
    if (again.IsArchive())
        for (int i = 0; i < 100000 && again.Next(header) == rar::RarHeaderReader::Status::Ok; ++i)
            if (header.kind == rar::RarHeader::Kind::End)
                break;
    return 0;
}
