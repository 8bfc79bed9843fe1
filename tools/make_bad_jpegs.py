#!/usr/bin/env python3
"""Writes the damaged JPEG fixtures of tests/data/bad/, each cut or broken in one place from a
good fixture of tests/data/jpeg/ (the file name says what).

Run from the repository root: python3 tools/make_bad_jpegs.py
"""
import os
import struct

JPEG = os.path.join("tests", "data", "jpeg")
BAD = os.path.join("tests", "data", "bad")


def read(name):
    with open(os.path.join(JPEG, name), "rb") as f:
        return bytearray(f.read())


def write(name, data):
    with open(os.path.join(BAD, name), "wb") as f:
        f.write(bytes(data))


def segment(data, marker):
    """Position of the first marker segment 0xFF <marker>."""
    at = data.find(bytes((0xFF, marker)))
    if at < 0:
        raise SystemExit(f"marker {marker:02X} not found")
    return at


def main():
    baseline = read("rgb_q90.jpg")
    progressive = read("rgb_progressive.jpg")
    sos = segment(baseline, 0xDA)

    # Cut halfway to the start of scan: the decoder runs out of header.
    write("jpeg_truncated_header.jpg", baseline[: sos // 2])

    # Cut halfway through what follows the start of scan.
    write("jpeg_truncated_data.jpg", baseline[: sos + (len(baseline) - sos) // 2])

    # A progressive file cut at two thirds: some scans are missing.
    write("jpeg_progressive_truncated.jpg", progressive[: len(progressive) * 2 // 3])

    # The third component of the frame header names quantisation table 2, which no DQT defines.
    sof = segment(baseline, 0xC0)
    components = baseline[sof + 9]
    if components != 3:
        raise SystemExit("rgb_q90.jpg is expected to have three components")
    missing = bytearray(baseline)
    missing[sof + 10 + 3 * 2 + 2] = 2  # component id, sampling, table selector
    write("jpeg_missing_qtable.jpg", missing)

    # An RST3 marker 40 bytes after the start-of-scan marker, inside the entropy-coded data.
    corrupt = bytearray(baseline)
    corrupt[sos + 40 : sos + 42] = struct.pack(">H", 0xFFD3)
    write("jpeg_corrupt_data.jpg", corrupt)


if __name__ == "__main__":
    main()
