/*
 * Keeps three settings and tells whether they still equal the defaults, which depend on a system
 * number: 0 takes cpOem for names, others cpSystem.
 */
#pragma once
// How names and comments are stored: code pages and the copy of the name in an extra field.

#include <cstdint>

class CZipStringStoreSettings {
public:
    enum : uint32_t { cpSystem = 0, cpOem = 1 };

    CZipStringStoreSettings() { Reset(); }

    static uint32_t GetDefaultNameCodePage(int system) { return system == 0 ? cpOem : cpSystem; }
    // Calls without a system number mean system 3, here and below.
    static uint32_t GetDefaultNameCodePage() { return GetDefaultNameCodePage(3); }

    void Reset(int system)
    {
        m_bStoreNameInExtraData = false;
        m_uNameCodePage = GetDefaultNameCodePage(system);
        m_uCommentCodePage = cpSystem;
    }
    void Reset() { Reset(3); }
    bool IsStandardNameCodePage(int system) const { return m_uNameCodePage == GetDefaultNameCodePage(system); }
    bool IsStandardNameCodePage() const { return IsStandardNameCodePage(3); }
    bool IsStandardCommentCodePage() const { return m_uCommentCodePage == cpSystem; }
    // The answer depends on the system asked about: after Reset(0) the name code page is cpOem, so
    // IsStandard(0) holds but IsStandard(3) does not.
    bool IsStandard(int system) const
    {
        return !m_bStoreNameInExtraData && IsStandardNameCodePage(system) && IsStandardCommentCodePage();
    }

    bool m_bStoreNameInExtraData = false;
    uint32_t m_uNameCodePage = cpSystem;
    uint32_t m_uCommentCodePage = cpSystem;
};
