#pragma once
// The hook through which every RAR engine run reports to its disk model
// (the options' HookOwner): listed entries and comments, blocks written,
// items created, a file that begins in an earlier volume.

int callback_func(unsigned int msg, unsigned long long p1, unsigned long long options, unsigned long long p2);
