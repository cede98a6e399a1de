#pragma once
// The shell's resources (preference images, credits) live in a static
// library, so they are registered by hand, once, before first use.
void HCInitShellResources();
