#include "RarDecoder.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace rar {

namespace {

std::string Normalised(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

}  // namespace

Decoder::~Decoder()
{
    if (m_archive)
        archive_read_free(m_archive);
}

bool Decoder::SeekTo(std::size_t index, const std::string& name)
{
    if (m_dead && index >= m_deadAt) {
        archive_read_free(m_archive);
        m_archive = nullptr;
        m_dead = false;
        m_read = 0;
    }
    if (!m_archive && !Start())
        return false;
    while (!m_dead && m_read <= index) {
        int r = archive_read_next_header(m_archive, &m_entry);
        if (r == ARCHIVE_RETRY)
            continue;
        if (r == ARCHIVE_EOF || r == ARCHIVE_FATAL) {
            Die(true);
            break;
        }
        ++m_read;
        m_entryBroken = r == ARCHIVE_FAILED;
    }
    if (m_dead || m_read != index + 1 || m_entryBroken)
        return false;
    // Both readers must stand at the same entry, or data would land under another name.
    const char* theirs = archive_entry_pathname_utf8(m_entry);
    if (!theirs)
        theirs = archive_entry_pathname(m_entry);
    if (theirs && Normalised(theirs) != Normalised(name)) {
        m_failure = RarExitCRC;
        m_dead = true;
        m_deadAt = SIZE_MAX;
        return false;
    }
    return true;
}

RarExitCode Decoder::Classify()
{
    const char* text = m_archive ? archive_error_string(m_archive) : nullptr;
    std::string message = text ? text : "";
    m_failure = RarExitCRC;
    for (const char* unreadable : {"unavailable", "nsupported", "not supported"})
        if (message.find(unreadable) != std::string::npos)
            m_failure = RarExitOpen;
    return m_failure;
}

void Decoder::Die(bool inHeader)
{
    if (!m_dead)
        Classify();
    m_dead = true;
    m_deadAt = inHeader ? m_read + 1 : m_read;
}

bool Decoder::Start()
{
    m_archive = archive_read_new();
    if (!m_archive)
        throw std::bad_alloc();
    archive_read_support_format_rar(m_archive);
    archive_read_support_format_rar5(m_archive);
    std::vector<const char*> names;
    for (const std::string& volume : m_volumes)
        names.push_back(volume.c_str());
    names.push_back(nullptr);
    if (archive_read_open_filenames(m_archive, names.data(), 64 * 1024) != ARCHIVE_OK) {
        Classify();
        m_dead = true;
        m_deadAt = SIZE_MAX;
        return false;
    }
    return true;
}

}  // namespace rar
