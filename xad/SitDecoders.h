#pragma once
// The simpler StuffIt compression methods: 0 stored, 1 run-length, 2 LZW, 3 Huffman, 8 MW.
// Each reads and writes through the xadIO and answers its error (also left in the xadIO).

#include "XadEngine.h"

int32_t SIT_stored(xadIO* io);
int32_t SIT_rle(xadIO* io);
int32_t SIT_lzw(xadIO* io);
int32_t SIT_huffman(xadIO* io);
int32_t SIT_mw(xadIO* io);
