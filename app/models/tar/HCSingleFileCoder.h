#pragma once
// Compresses single files with gzip, bzip2 or Unix compress, each into a
// file of its own, and decompresses such files. No interface: the caller
// shows the outcome. One coder is one run: it owns the one 512 KiB buffer
// every block moves through and counts the bytes done over the whole run.
//
// Outputs are created exclusively under a free name ("a.txt.gz", then
// "a.txt 2.gz", "a.txt 3.gz"), so no file is ever replaced, and an output
// that was not finished (a failure or a cancel) is removed. Sources are
// only read.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

class HCSingleFileCoder {
public:
    static constexpr std::size_t kBlockSize = 524288;
    // The kinds, as the tar filters number them.
    static constexpr int kGzip = 1;
    static constexpr int kBzip2 = 2;
    static constexpr int kUnixCompress = 3;

    // Polled before every block; true stops the file at hand.
    using CancelTest = std::function<bool()>;
    // After every block: the bytes done in the whole run (compression: read
    // from the sources; decompression: written to the outputs).
    using Progress = std::function<void(quint64 bytesDone)>;

    enum class Outcome {
        Done,
        Skipped,             // compression: no file there, or not a regular file
        Cancelled,
        CannotCreateOutput,  // no free name could be created in the folder
        CannotOpenSource,    // the source cannot be opened (decompression: or is no stream of the kind)
        NotInFormat,         // decompression: the source is not gzip data at all
        ReadError,           // reading the source failed, or its data is corrupt or truncated
        WriteError,          // writing or closing the output failed (a full disk)
    };

    struct Result {
        Outcome outcome = Outcome::Done;
        // The output made, or the one that failed (for CannotCreateOutput the
        // name that was tried).
        QString output;
        // Every output kept: one, or one per bzip2 stream when streams are
        // written separately; empty after a failure of the first.
        QStringList outputs;
        int error = 0;  // errno where the system gave one
        // What was wrong with the data of a read error, where the decoder
        // could tell.
        enum class Damage { None, Cut, Corrupt } damage = Damage::None;
    };

    // `level` is the preference of the kind: the gzip level, the bzip2 block
    // size in 100 kB, or the Unix-compress level (the code width less 8).
    // Levels out of range are brought into it.
    HCSingleFileCoder(int kind, int level);
    ~HCSingleFileCoder();
    HCSingleFileCoder(const HCSingleFileCoder&) = delete;
    HCSingleFileCoder& operator=(const HCSingleFileCoder&) = delete;

    void setCancelTest(CancelTest test) { m_cancelled = std::move(test); }
    void setProgress(Progress progress) { m_progress = std::move(progress); }
    // Writes every bzip2 stream after the first to a file of its own
    // ("x.txt", then "x1.txt", "x2.txt") instead of all into one output.
    void setSeparateBzip2Streams(bool separate) { m_separateStreams = separate; }
    // A descriptor (not taken over) that holds all the gzip source decodes
    // to, read to its end with every member's check passed: the
    // decompression copies it instead of decoding the source again.
    void setDecodedGzipCopy(int fd) { m_decodedCopy = fd; }

    // Compresses the file into the folder under its name and the kind's
    // extension.
    Result compress(const QString& source, const QString& folder);
    // Decompresses the file into the folder under its name less its
    // extension ("notes.txt.gz" gives "notes.txt", "data.Z" gives "data").
    Result decompress(const QString& source, const QString& folder);

    quint64 bytesDone() const { return m_bytesDone; }
    int kind() const { return m_kind; }

    static QString extensionForKind(int kind);
    // What a run over the paths will read: the sizes of the regular files
    // they name, links followed (folders and missing paths are skipped).
    static quint64 bytesToRead(const QStringList& paths);
    static int gzipLevel(int level);
    static int bzip2BlockSize(int level);
    static int unixCodeWidth(int level);
    // Whether the compressed file decodes to no data at all (a compressed
    // empty file, which holds no archive either).
    static bool decodesToNothing(int kind, const QString& path);
    // The last path component less its extension; a name whose only dot
    // leads it has no extension.
    static QString nameLessExtension(const QString& name);
    // A message and, on a line of its own, the system's cause (a full disk).
    static QString withCause(const QString& message, int error);
    // The same with the cause of a result: the system's, or what was wrong
    // with the data (cut short, or damaged).
    static QString withCause(const QString& message, const Result& result);

private:
    struct Output;
    bool cancelled() const { return m_cancelled && m_cancelled(); }
    void advance(quint64 bytes);
    Result decompressGzip(const QString& source, const QString& folder);
    // Copies the decoded copy into the output: Done, or what stopped it and errno.
    std::pair<Outcome, int> copyDecoded(Output& out);
    // Decodes the gzip members read from the descriptor into the output:
    // Done, or what stopped it and errno, with what was wrong with the data.
    std::pair<Outcome, int> decodeGzip(int in, Output& out, Result::Damage* damage);
    Result decompressBzip2(const QString& source, const QString& folder);
    Result decompressUnix(const QString& source, const QString& folder);

    int m_kind;
    int m_level;
    bool m_separateStreams = false;
    int m_decodedCopy = -1;
    std::vector<char> m_buffer;
    quint64 m_bytesDone = 0;
    CancelTest m_cancelled;
    Progress m_progress;
};
