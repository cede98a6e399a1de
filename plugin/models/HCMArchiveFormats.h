#pragma once
// Registers the tar family, RAR and StuffIt with the job document.

void HCMRegisterArchiveFormats();
