#pragma once
// AES encryption of one entry in the AE format: a PBKDF2-derived key with a
// random salt per entry, AES in counter mode over the stored bytes, a 2-byte
// password verifier in front and a 10-byte HMAC-SHA1 code behind.

#include "Aes.h"
#include "Hmac.h"
#include "RandomPool.h"
#include "ZipCryptograph.h"

class CZipAesCryptograph : public CZipCryptograph {
public:
    enum { verifierSize = 2, authCodeSize = 10, keyIterations = 1000 };

    // Strength 1, 2 or 3 (AES-128, -192, -256); any other throws cause 100.
    explicit CZipAesCryptograph(int strength);
    ~CZipAesCryptograph() override;
    CZipAesCryptograph(const CZipAesCryptograph&) = delete;
    CZipAesCryptograph& operator=(const CZipAesCryptograph&) = delete;

    bool InitDecode(CZipAutoBuffer& password, CZipFileHeader& entry, CZipStorage& storage) override;
    void InitEncode(CZipAutoBuffer& password, CZipFileHeader& entry, CZipStorage& storage) override;
    void Decode(char* buffer, unsigned long size) override;
    void Encode(char* buffer, unsigned long size) override;
    void FinishDecode(CZipFileHeader& entry, CZipStorage& storage) override;
    void FinishEncode(CZipFileHeader& entry, CZipStorage& storage) override;
    virtual ZipArchiveLib::CAes* CreateAes(char* key, unsigned keyLength, bool forEncryption) const;

    static int GetSaltSize(int strength);
    static int GetKeySize(int strength);
    // Salt, verifier and authentication code together.
    static int GetEncryptedInfoSize(int strength);

    // PBKDF2 with HMAC-SHA1; fills the whole key buffer.
    static void DeriveKey(const CZipAutoBuffer& password, const CZipAutoBuffer& salt, unsigned iterations,
                          CZipAutoBuffer& key);

    static ZipArchiveLib::CRandomPool m_pool;

private:
    void Init(const CZipAutoBuffer& password, const CZipAutoBuffer& salt, CZipAutoBuffer& verifier);
    void Finish(CZipAutoBuffer& code);
    void ClearAes();

    ZipArchiveLib::CAes* m_pAes;
    int m_iStrength;
    ZipArchiveLib::CHmac m_hmac;
};
