#pragma once
// What the ZIP edits share: the model's own failure cause, the causes that
// mean the user stopped, and callbacks registered for one step only.

#include "ZipArchive.h"

class HCDiskModel;

inline constexpr int HCZipOwnFailure = 200;
// The archive on disk is not the one whose entries the window shows.
inline constexpr int HCZipChangedOnDisk = 201;
// A new entry's name holds a backslash, which ZIP names read as "/".
inline constexpr int HCZipNameWithBackslash = 202;
// Opening with a volume size reads a split archive's volumes.
inline constexpr ZIP_SIZE_TYPE HCZipSplitVolumes = 10;

inline bool HCZipIsStop(int cause)
{
    return cause == CZipException::abortedAction || cause == CZipException::abortedSafely;
}

template <class Callback> class HCZipScopedCallback {
public:
    HCZipScopedCallback(CZipArchive& archive, HCDiskModel* model, int types)
        : m_archive(archive)
        , m_callback(model)
        , m_types(types)
    {
        // A type keeps the callback it has; the step's own must win.
        m_archive.m_callbacks.Set(nullptr, m_types);
        m_archive.m_callbacks.Set(&m_callback, m_types);
    }
    ~HCZipScopedCallback() { m_archive.m_callbacks.Set(nullptr, m_types); }
    HCZipScopedCallback(const HCZipScopedCallback&) = delete;
    HCZipScopedCallback& operator=(const HCZipScopedCallback&) = delete;

private:
    CZipArchive& m_archive;
    Callback m_callback;
    int m_types;
};
