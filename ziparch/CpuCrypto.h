#pragma once
// Run-time choice between the processor's AES and SHA instructions and the
// portable code. Both paths give the same bytes; tests switch the
// instructions off to cover the portable one on machines that have them.

namespace ZipArchiveLib {

bool CpuHasAes();
bool CpuHasSha();

// Allows (the default) or forbids the instructions; returns the previous setting.
bool SetCpuCryptoEnabled(bool enabled);

}  // namespace ZipArchiveLib
