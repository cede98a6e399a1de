#pragma once
// What the tar models share about entries: the folder test, and reading an
// AppleDouble partner's data, which the engine hands out only as a file.

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>

class VFDestination;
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

// Reads the data of partner entries into memory. Only regular entries up to
// the partner limit are read; anything else answers no data.
class HCTarPartnerReader {
public:
    HCTarPartnerReader() = default;
    ~HCTarPartnerReader() = default;
    HCTarPartnerReader(const HCTarPartnerReader&) = delete;
    HCTarPartnerReader& operator=(const HCTarPartnerReader&) = delete;

    // The current entry's data; empty when it has none to give. `failed` is
    // set when the data could not be read or is too large to take.
    QByteArray read(_tar* handle, bool* failed = nullptr);
};

// A file of partner bytes under a unique name in the scratch folder, made
// through the extraction layer and taken back with the object, while it is
// still the file made.
class HCTarPartnerFile {
public:
    HCTarPartnerFile(const QByteArray& data, const QString& scratchFolder);
    ~HCTarPartnerFile();
    HCTarPartnerFile(const HCTarPartnerFile&) = delete;
    HCTarPartnerFile& operator=(const HCTarPartnerFile&) = delete;
    // Empty when the file could not be written.
    const QByteArray& path() const { return m_path; }

private:
    std::unique_ptr<VFDestination> m_scratch;
    std::string m_name;
    QByteArray m_path;
};
