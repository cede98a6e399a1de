#pragma once
// Writes tar streams for the benchmarks straight through zlib (or plainly):
// ustar headers (a GNU long-name record before a name of 100 bytes or more),
// data of zeros or of short text, and the end blocks.

#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <zlib.h>

namespace benchtar {

class TarWriter {
public:
    // A sparse plain stream leaves the zeros of large entries as holes.
    TarWriter(const QString& path, bool gzip, bool sparse = false)
        : m_sparse(sparse)
    {
        if (gzip)
            m_gz = gzopen(QFile::encodeName(path).constData(), "wb1");
        else
            m_plain = std::fopen(QFile::encodeName(path).constData(), "wb");
    }
    ~TarWriter()
    {
        static const char zeros[1024] = {};
        write(zeros, sizeof zeros);
        if (m_gz)
            gzclose(m_gz);
        if (m_plain)
            std::fclose(m_plain);
    }
    void add(const std::string& name, char type, unsigned long long size, const std::string& text = {})
    {
        // The whole name, with its end, as the data of a record of its own.
        if (name.size() > 99)
            add("././@LongLink", 'L', name.size() + 1, name + '\0');
        char header[512] = {};
        std::memcpy(header, name.data(), std::min<std::size_t>(name.size(), 99));
        std::snprintf(header + 100, 8, "%07o", type == '5' ? 0755 : 0644);
        std::snprintf(header + 108, 8, "%07o", 0);
        std::snprintf(header + 116, 8, "%07o", 0);
        std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(size));
        std::snprintf(header + 136, 12, "%011o", 1600000000);
        header[156] = type;
        std::memcpy(header + 257, "ustar", 6);
        std::memcpy(header + 263, "00", 2);
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : header)
            sum += c;
        std::snprintf(header + 148, 8, "%06o", sum);
        write(header, 512);
        if (!text.empty()) {
            std::string block = text;
            block.resize((text.size() + 511) / 512 * 512, '\0');
            write(block.data(), block.size());
            return;
        }
        if (m_sparse && m_plain) {
            // Zeros as a hole: the file takes no room for them.
            std::fseek(m_plain, long((size + 511) / 512 * 512), SEEK_CUR);
            return;
        }
        static const std::string zeros(1 << 20, '\0');
        for (unsigned long long left = (size + 511) / 512 * 512; left > 0;) {
            const std::size_t chunk = std::size_t(std::min<unsigned long long>(left, zeros.size()));
            write(zeros.data(), chunk);
            left -= chunk;
        }
    }

private:
    void write(const char* data, std::size_t size)
    {
        if (m_gz)
            gzwrite(m_gz, data, unsigned(size));
        else
            std::fwrite(data, 1, size, m_plain);
    }
    gzFile m_gz = nullptr;
    std::FILE* m_plain = nullptr;
    bool m_sparse = false;
};

// Small text files in folders of 100, projects of 10,000.
inline void writeSmallFiles(const QString& path, int count, bool gzip = true)
{
    TarWriter writer(path, gzip);
    std::string lastFolder;
    for (int i = 0; i < count; ++i) {
        const std::string folder = "project-" + std::to_string(i / 10000) + "/module_" + std::to_string((i / 100) % 100) + "/";
        if (folder != lastFolder) {
            if (i % 10000 == 0)
                writer.add(folder.substr(0, folder.find('/') + 1), '5', 0);
            writer.add(lastFolder = folder, '5', 0);
        }
        char name[48];
        std::snprintf(name, sizeof name, "source_file_%07d.txt", i);
        const std::string text = "content " + std::to_string(i) + "\n";
        writer.add(folder + name, '0', text.size(), text);
    }
}

// A deep tree: `count` small text files down chains of `depth` - 1 nested
// folders ("tree-7/d02/d03/.../d63"), 64 files in each folder, so that the
// deepest files lie `depth` names down. Each folder comes before its files and
// its files before the next folder down, as GNU tar writes a tree.
inline void writeDeepTree(const QString& path, int count, int depth)
{
    TarWriter writer(path, false);
    constexpr int kFilesPerFolder = 64;
    const int levels = std::max(1, depth - 1);
    std::string folder;
    for (int i = 0; i < count; ++i) {
        const int slot = i / kFilesPerFolder;
        const int level = slot % levels;
        if (i % kFilesPerFolder == 0) {
            if (level == 0)
                folder = "tree-" + std::to_string(slot / levels) + "/";
            else
                folder += (level + 1 < 10 ? "d0" : "d") + std::to_string(level + 1) + "/";
            writer.add(folder, '5', 0);
        }
        char name[32];
        std::snprintf(name, sizeof name, "f%07d.txt", i);
        const std::string text = "content " + std::to_string(i) + "\n";
        writer.add(folder + name, '0', text.size(), text);
    }
}

}  // namespace benchtar
