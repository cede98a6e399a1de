#pragma once
// Encryption of one entry: the header in front of its data, the data itself
// block by block as it passes through the work buffer, and a trailer behind it.

class CZipAutoBuffer;
class CZipFileHeader;
class CZipStorage;

class CZipCryptograph {
public:
    // A new cryptograph owned by the caller: none for 255, AES for 1-3,
    // traditional for anything else.
    static CZipCryptograph* CreateCryptograph(int encryptionMethod);

    // Reads the encryption header at the storage's position; false when the
    // password does not fit the entry.
    virtual bool InitDecode(CZipAutoBuffer& password, CZipFileHeader& entry, CZipStorage& storage) = 0;
    // Writes the encryption header and sets the entry's compressed size to its length.
    virtual void InitEncode(CZipAutoBuffer& password, CZipFileHeader& entry, CZipStorage& storage) = 0;
    virtual void Decode(char* buffer, unsigned long size) = 0;
    virtual void Encode(char* buffer, unsigned long size) = 0;
    virtual void FinishDecode(CZipFileHeader& entry, CZipStorage& storage);
    virtual void FinishEncode(CZipFileHeader& entry, CZipStorage& storage);
    virtual ~CZipCryptograph();
};
