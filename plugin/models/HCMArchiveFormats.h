#pragma once
// Registers the tar family, RAR, StuffIt and disk images with the job document.

void HCMRegisterArchiveFormats();
