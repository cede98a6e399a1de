#pragma once
// The traditional ZIP stream cipher: three 32-bit keys stepped through CRC-32
// and a linear congruential generator, with a 12-byte header whose last
// byte checks the password.

#include "ZipCryptograph.h"

#include <cstdint>

class CZipCrc32Cryptograph : public CZipCryptograph {
public:
    enum { encryptionHeaderSize = 12 };

    CZipCrc32Cryptograph();
    ~CZipCrc32Cryptograph() override;

    bool InitDecode(CZipAutoBuffer& password, CZipFileHeader& entry, CZipStorage& storage) override;
    void InitEncode(CZipAutoBuffer& password, CZipFileHeader& entry, CZipStorage& storage) override;
    void Decode(char* buffer, unsigned long size) override;
    void Encode(char* buffer, unsigned long size) override;

    void CryptInitKeys(CZipAutoBuffer& password);
    void CryptUpdateKeys(char c);
    void CryptEncode(char& c);
    void CryptDecode(char& c);

private:
    char KeyStreamByte() const;

    uint32_t m_keys[3];
};
