/*
 * Chooses the cipher object for an entry's encryption method and gives ciphers without a trailer
 * finishing steps that do nothing.
 */
#include "ZipCryptograph.h"

#include "ZipAesCryptograph.h"
#include "ZipCrc32Cryptograph.h"
#include "ZipFileHeader.h"

CZipCryptograph* CZipCryptograph::CreateCryptograph(int encryptionMethod)
{
    if (encryptionMethod == encNone)
        return nullptr;
    if (encryptionMethod >= encWinZipAes128 && encryptionMethod <= encWinZipAes256)
        return new CZipAesCryptograph(encryptionMethod);
    // Unknown numbers end up here too; none is refused.
    return new CZipCrc32Cryptograph();
}

void CZipCryptograph::FinishDecode(CZipFileHeader&, CZipStorage&) {}

void CZipCryptograph::FinishEncode(CZipFileHeader&, CZipStorage&) {}

CZipCryptograph::~CZipCryptograph() = default;
