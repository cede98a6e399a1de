#!/usr/bin/env python3
"""Codes bits with the binary model of StuffIt method 15's arithmetic coder, exactly (big
integers), so the tests get streams that a decoder must read back.

Usage: arsenic_primary.py BITS   e.g. "A", "s", the block-size nibble, end flags, a CRC:
BITS is a string of 0 and 1 in coding order. Prints the packed bytes in hex."""
import sys


def encode(bits):
    total_bits = 26          # the decoder's code starts as the first 26 bits
    low, rng = 0, 1 << 25
    # The binary model: entry 0 is symbol 1, entry 1 symbol 0; cumulative frequencies.
    cum = [2, 1, 0]
    for b in bits:
        i = 1 if b == 1 else 2  # entry i - 1 holds the symbol
        total = cum[0]
        step = rng // total
        lo, hi = cum[i], cum[i - 1]
        low += step * lo
        rng = rng - step * lo if hi == total else step * (hi - lo)
        while rng <= (1 << 24):
            rng <<= 1
            low <<= 1
            total_bits += 1
        for k in range(i):
            cum[k] += 1
        if cum[0] > 256:
            raise SystemExit("halving not modelled")
    # Any value in [low, low + range) decodes the same; low itself, then zero bits.
    total_bits += 64
    low <<= 64
    return low.to_bytes((total_bits + 7) // 8, "big") if total_bits % 8 == 0 else \
        (low << (8 - total_bits % 8)).to_bytes((total_bits + 7) // 8, "big")


def number(value, count):
    return [(value >> i) & 1 for i in range(count)]


if __name__ == "__main__":
    print(encode([int(c) for c in sys.argv[1]]).hex())
