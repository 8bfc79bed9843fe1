#!/usr/bin/env python3
"""Writes the hostile TIFF fixtures of tests/data/bad/ (each breaks one thing).

Run from the repository root: python3 tools/make_bad_tiffs.py
"""
import os
import struct

OUT = os.path.join("tests", "data", "bad")


def entry(tag, typ, count, value):
    """A little-endian 12-byte entry; value is the 4-byte field (an int or bytes)."""
    field = value if isinstance(value, bytes) else struct.pack("<I", value)
    return struct.pack("<HHI", tag, typ, count) + field.ljust(4, b"\0")


def ifd(entries, next_offset=0):
    return struct.pack("<H", len(entries)) + b"".join(entries) + struct.pack("<I", next_offset)


def header(first):
    return b"II*\0" + struct.pack("<I", first)


def simple_ifd(next_offset=0):
    # ImageWidth 4, ImageLength 3 as SHORT.
    return ifd([entry(256, 3, 1, 4), entry(257, 3, 1, 3)], next_offset)


FILES = {}

FILES["truncated_header.tif"] = b"II*\0\x08\0"
FILES["bad_byte_order.tif"] = b"IM*\0" + struct.pack("<I", 8) + simple_ifd()
FILES["bad_signature.tif"] = b"II+\0" + struct.pack("<I", 8) + simple_ifd()
FILES["ifd0_offset_zero.tif"] = header(0) + simple_ifd()
FILES["ifd0_offset_inside_header.tif"] = header(4) + simple_ifd()
FILES["ifd0_offset_past_end.tif"] = header(5000) + simple_ifd()
# IFD0 at 8 is 2 + 24 + 4 = 30 bytes long; its next offset points back at itself.
FILES["ifd_loop_self.tif"] = header(8) + simple_ifd(8)
# IFD0 at 8 -> IFD1 at 38 -> IFD0 again.
FILES["ifd_loop_two.tif"] = header(8) + simple_ifd(38) + simple_ifd(8)
FILES["ifd_next_offset_past_end.tif"] = header(8) + simple_ifd(99999)
FILES["ifd_next_offset_missing.tif"] = header(8) + simple_ifd()[:-4]
FILES["ifd_no_entries.tif"] = header(8) + struct.pack("<HI", 0, 0)
# Says 100 entries, holds 2.
FILES["ifd_entry_count_past_end.tif"] = header(8) + struct.pack("<H", 100) + simple_ifd()[2:]
# LONG values, count 0x40000001: 4 × count wraps to 4 in 32 bits, which would read the
# value field as if it held the whole tag.
FILES["tag_huge_count.tif"] = header(8) + ifd([entry(256, 4, 0x40000001, 4), entry(257, 3, 1, 3)])
# 20 ASCII bytes said to lie at offset 10000 of a 50-byte file.
FILES["tag_offset_past_end.tif"] = header(8) + ifd([entry(256, 3, 1, 4), entry(270, 2, 20, 10000)])
# Values that start inside the file and end past it.
FILES["tag_values_past_end.tif"] = header(8) + ifd([entry(256, 3, 1, 4), entry(270, 2, 100, 30)]) + b"abcd"
# 100 UNDEFINED entries all pointing at the same 1000-byte block: 100 kB of values from
# a 2.2 kB file.
blob_offset = 8 + 2 + 12 * 100 + 4
FILES["tag_values_shared_many_times.tif"] = (
    header(8) + ifd([entry(40000 + i, 7, 1000, blob_offset) for i in range(100)]) + b"\x55" * 1000
)

os.makedirs(OUT, exist_ok=True)
for name, data in FILES.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
    print(name, len(data))
