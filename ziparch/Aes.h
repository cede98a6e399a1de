#pragma once
// AES block cipher (FIPS-197) with the counter mode of AES-encrypted ZIP
// entries: a 16-byte counter whose first 8 bytes count up little-endian from 1.

#include <cstdint>

namespace ZipArchiveLib {

class CAes {
public:
    CAes(const char* key, unsigned keyLength, bool forEncryption);

    // Lengths 16, 24 and 32 only; any other throws cause 100.
    void SetEncryptKey(const char* key, unsigned length);
    void SetDecryptKey(const char* key, unsigned length);

    // One 16-byte block; false when no schedule of the matching direction is set.
    bool EncryptBlock(const char* in, char* out) const;
    bool DecryptBlock(const char* in, char* out) const;

    // Counter-mode transformation in place; encrypts and decrypts alike, and
    // data may come in pieces of any length.
    void Encrypt(char* data, unsigned length);

    // Zero counter and no key stream left; the key schedule stays.
    void Init();

    static bool GenerateTables();
    static const bool m_bInit;

private:
    void SetEncryptKey128(const char* key);
    void SetEncryptKey192(const char* key);
    void SetEncryptKey256(const char* key);
    void SetDecryptKey128(const char* key);
    void SetDecryptKey192(const char* key);
    void SetDecryptKey256(const char* key);
    void ExpandKey(const char* key, unsigned words);
    void InvertSchedule();
    int Rounds() const;
    void NextKeyStream();

    unsigned char m_counter[16];
    unsigned char m_keyStream[16];
    uint32_t m_uPosition;  // next key-stream byte; 16 = none left
    uint32_t m_ks[60];
    uint32_t m_uRoundInfo;  // first byte 16 x rounds; anything else: no schedule
    // The inverse schedule, kept apart so that counter mode still works on a
    // cipher set up for decryption.
    uint32_t m_dks[60];
    bool m_bDecrypt;

    // Little-endian words: first byte of each group of four in the low bits.
    static uint32_t m_fn[4][256];  // forward round
    static uint32_t m_fl[4][256];  // forward last round, key expansion
    static uint32_t m_in[4][256];  // inverse round
    static uint32_t m_il[4][256];  // inverse last round
    static uint32_t m_im[4][256];  // inverse MixColumns of round keys
    static uint32_t m_rc[10];
};

}  // namespace ZipArchiveLib
