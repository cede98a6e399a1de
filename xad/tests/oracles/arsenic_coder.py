#!/usr/bin/env python3
"""An exact (big-integer) coder for StuffIt method 15, so the tests get streams a decoder
must read back.

  arsenic_coder.py bits BITS     codes 0/1 characters with the binary model only
  arsenic_coder.py block HEX     a whole fork: one block whose inverted sort gives the bytes
                                 HEX (before the final run-length step), then the CRC-32 of
                                 what the decoder writes
Prints the packed bytes in hex."""
import itertools
import sys
import zlib


class Model:
    def __init__(self, count, first, increment, limit):
        self.count, self.first, self.increment, self.limit = count, first, increment, limit
        self.cum = [(count - i) * increment for i in range(count + 1)]

    def interval(self, symbol):
        i = self.first + self.count - 1 - symbol + 1
        return i, self.cum[i], self.cum[i - 1], self.cum[0]

    def update(self, i):
        for k in range(i):
            self.cum[k] += self.increment
        if self.cum[0] > self.limit:
            n = self.count
            freq = [self.cum[k] - self.cum[k + 1] for k in range(n)]
            freq = [(f + 1) // 2 for f in freq]
            self.cum = [0] * (n + 1)
            for k in range(n - 1, -1, -1):
                self.cum[k] = self.cum[k + 1] + freq[k]


class Coder:
    def __init__(self):
        self.bits, self.low, self.range = 26, 0, 1 << 25

    def put(self, model, symbol):
        i, lo, hi, total = model.interval(symbol)
        step = self.range // total
        self.low += step * lo
        self.range = self.range - step * lo if hi == total else step * (hi - lo)
        while self.range <= (1 << 24):
            self.range <<= 1
            self.low <<= 1
            self.bits += 1
        model.update(i)

    def number(self, model, value, count):
        for i in range(count):
            self.put(model, (value >> i) & 1)

    def finish(self):
        bits, low = self.bits + 64, self.low << 64  # any value in [low, low + range); zeros after
        pad = -bits % 8
        return (low << pad).to_bytes((bits + pad) // 8, "big")


def inverse_sort(block, origin):
    counts = [0] * 256
    for b in block:
        counts[b] += 1
    starts, total = [], 0
    for c in range(256):
        starts.append(total)
        total += counts[c]
    vector = [0] * len(block)
    for p, b in enumerate(block):
        vector[starts[b]] = p
        starts[b] += 1
    t, out = vector[origin], []
    for _ in block:
        out.append(block[t])
        t = vector[t]
    return out


def final_run_length(sequence):
    out, same, last = [], 0, 0
    for c in sequence:
        if same == 4:
            out += [last] * c
            same = 0
            continue
        out.append(c)
        if c == last:
            same += 1
        else:
            same, last = 1, c
    return bytes(out)


def fork(sequence):
    # The block and origin that the inverse sort turns into the sequence (small blocks only).
    for block in sorted(set(itertools.permutations(sequence))):
        for origin in range(len(block)):
            if inverse_sort(list(block), origin) == list(sequence):
                break
        else:
            continue
        break
    else:
        raise SystemExit("no block")
    c = Coder()
    primary = Model(2, 0, 1, 256)
    selector = Model(11, 0, 8, 1024)
    index = [Model(f, f, inc, 1024) for f, inc in ((2, 8), (4, 4), (8, 4), (16, 4), (32, 2), (64, 2), (128, 1))]
    c.number(primary, ord("A"), 8)
    c.number(primary, ord("s"), 8)
    c.number(primary, 0, 4)  # blocks of 512 bytes: 9-bit origin index
    c.put(primary, 0)  # a block follows
    c.put(primary, 0)  # not randomised
    c.number(primary, origin, 9)
    mtf, run = list(range(256)), 0

    def flush(n):
        while n > 0:  # lengths in the bijective base 2 of the run symbols 0 and 1
            if n % 2:
                c.put(selector, 0)
                n = (n - 1) // 2
            else:
                c.put(selector, 1)
                n = (n - 2) // 2

    for b in block:
        k = mtf.index(b)
        if k == 0:
            run += 1
            continue
        flush(run)
        run = 0
        if k == 1:
            c.put(selector, 2)
        else:
            group = k.bit_length() - 2  # 2-3 -> 0, 4-7 -> 1, ...
            c.put(selector, 3 + group)
            c.put(index[group], k)
        mtf.insert(0, mtf.pop(k))
    flush(run)
    c.put(selector, 10)
    c.put(primary, 1)  # no more blocks
    c.number(primary, zlib.crc32(final_run_length(sequence)), 32)
    return c.finish()


if __name__ == "__main__":
    if sys.argv[1] == "bits":
        c, model = Coder(), Model(2, 0, 1, 256)
        for ch in sys.argv[2]:
            c.put(model, int(ch))
        print(c.finish().hex())
    else:
        print(fork(list(bytes.fromhex(sys.argv[2]))).hex())
