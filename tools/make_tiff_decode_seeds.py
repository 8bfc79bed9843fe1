#!/usr/bin/env python3
"""Writes the seeds of the tiff_decode fuzz target into the folder given: for each layout
(compression, predictor, depth, samples) six layout bytes, then the strips of a small
gradient picture coded that way, in the form the target reads them.

Run: python3 tools/make_tiff_decode_seeds.py build/fuzz/seeds/tiff_decode
"""
import os
import struct
import sys
import zlib

COMPRESSIONS = {"none": 0, "lzw": 1, "packbits": 2, "deflate": 3}


def lzw(data):
    """TIFF LZW: codes most significant bit first, widths growing one code early."""
    out_bits = []
    width = 9
    table = {bytes([i]): i for i in range(256)}
    next_code = 258

    def emit(code):
        out_bits.append(format(code, "0%db" % width))

    emit(256)
    w = b""
    for byte in data:
        wc = w + bytes([byte])
        if wc in table:
            w = wc
            continue
        emit(table[w])
        table[wc] = next_code
        next_code += 1
        if next_code + 1 >= (1 << width):
            if width == 12:
                emit(256)
                table = {bytes([i]): i for i in range(256)}
                next_code = 258
                width = 9
            else:
                width += 1
        w = bytes([byte])
    if w:
        emit(table[w])
    emit(257)
    bits = "".join(out_bits)
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def packbits(data):
    out = bytearray()
    i = 0
    while i < len(data):
        run = 1
        while i + run < len(data) and run < 128 and data[i + run] == data[i]:
            run += 1
        if run > 1:
            out += bytes([257 - run, data[i]])
            i += run
            continue
        j = i
        while j < len(data) and j - i < 128 and (j + 1 >= len(data) or data[j + 1] != data[j]):
            j += 1
        j = max(j, i + 1)
        out += bytes([j - i - 1]) + data[i:j]
        i = j
    return bytes(out)


def picture(width, height, samples, depth, predictor):
    """Rows of a gradient, little-endian, with horizontal differencing for predictor 2."""
    rows = []
    for y in range(height):
        values = [[(x * 7 + y * 13 + s * 29) % 256 for s in range(samples)] for x in range(width)]
        if predictor == 2 and depth != 2:
            modulo = 256 if depth == 0 else 65536
            scale = 1 if depth == 0 else 257
            flat = [v * scale for px in values for v in px]
            diff = flat[:samples] + [(flat[i] - flat[i - samples]) % modulo for i in range(samples, len(flat))]
            row = bytes(diff) if depth == 0 else struct.pack("<%dH" % len(diff), *diff)
        elif depth == 0:
            row = bytes(v for px in values for v in px)
        elif depth == 1:
            row = struct.pack("<%dH" % (width * samples), *[v * 257 for px in values for v in px])
        else:
            row = struct.pack("<%df" % (width * samples), *[v / 255.0 for px in values for v in px])
        rows.append(row)
    return rows


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    width, height, rows_per_strip = 16, 8, 4
    for name, compression in COMPRESSIONS.items():
        for depth in range(3):
            for samples in (1, 3, 4):
                for predictor in (1, 2):
                    if predictor == 2 and name not in ("lzw", "deflate"):
                        continue
                    rows = picture(width, height, samples, depth, predictor)
                    strips = []
                    for start in range(0, height, rows_per_strip):
                        raw = b"".join(rows[start:start + rows_per_strip])
                        strips.append({"none": raw, "lzw": lzw(raw), "packbits": packbits(raw),
                                       "deflate": zlib.compress(raw)}[name])
                    # The target cuts the rest of the input into equal parts: pad each strip
                    # to the longest (the decoders stop at their own end).
                    longest = max(len(s) for s in strips)
                    layout = bytes([compression, predictor - 1, depth + 3 * (samples - 1), width - 1,
                                    height - 1, rows_per_strip - 1])
                    body = b"".join(s + b"\0" * (longest - len(s)) for s in strips)
                    path = os.path.join(folder, "%s_p%d_d%d_s%d" % (name, predictor, depth, samples))
                    with open(path, "wb") as f:
                        f.write(layout + body)


if __name__ == "__main__":
    main()
