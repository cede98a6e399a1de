#pragma once
// The StuffIt compression methods: 0 stored, 1 run-length, 2 LZW, 3 Huffman, 5 LZAH, 8 MW,
// 13 and 14 (LZ77 with Huffman codes) and 15 (block sorting).
// Each reads and writes through the xadIO and answers its error (also left in the xadIO).

#include "XadEngine.h"

int32_t SIT_stored(xadIO* io);
int32_t SIT_rle(xadIO* io);
int32_t SIT_lzw(xadIO* io);
int32_t SIT_huffman(xadIO* io);
int32_t SIT_mw(xadIO* io);
int32_t SIT_method13(xadIO* io);
int32_t SIT_Arsenic(xadIO* io);
int32_t SIT_method14(xadIO* io);
int32_t SIT_lzah(xadIO* io);
