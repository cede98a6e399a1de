#pragma once
// What the tar models share about entries: the folder test, and reading an
// AppleDouble partner's data, which the engine hands out only as a file.

#include <QByteArray>
#include <QString>

struct _tar;

// The header's folder test: type '5', folder bits in the mode field, or a
// name field that ends with "/" under type NUL.
bool HCTarIsFolder(const _tar* handle);

// The entry's size as peers show it: a sparse entry's is the size of the
// file it stands for, not of the data the archive holds.
qint64 HCTarEntrySize(_tar* handle);
// The part of that size a sparse entry leaves as holes: extracted, it
// takes only its stored stretches on disk. 0 for other entries.
quint64 HCTarEntryHoles(const _tar* handle);

// Reads the data of partner entries through a private folder of its own in
// the scratch folder, removed with it. Only regular entries up to the
// partner limit are read; anything else answers no data.
class HCTarPartnerReader {
public:
    explicit HCTarPartnerReader(const QString& scratchFolder)
        : m_scratchFolder(scratchFolder)
    {
    }
    ~HCTarPartnerReader();
    HCTarPartnerReader(const HCTarPartnerReader&) = delete;
    HCTarPartnerReader& operator=(const HCTarPartnerReader&) = delete;

    // The current entry's data; empty when it has none to give. `failed` is
    // set when the data could not be read or is too large to take.
    QByteArray read(_tar* handle, bool* failed = nullptr);

private:
    QString m_scratchFolder;
    QString m_folder;
};

// A file of partner bytes under a unique name in the scratch folder,
// removed with the object.
class HCTarPartnerFile {
public:
    HCTarPartnerFile(const QByteArray& data, const QString& scratchFolder);
    ~HCTarPartnerFile();
    HCTarPartnerFile(const HCTarPartnerFile&) = delete;
    HCTarPartnerFile& operator=(const HCTarPartnerFile&) = delete;
    // Empty when the file could not be written.
    const QByteArray& path() const { return m_path; }

private:
    QByteArray m_path;
};
