#!/usr/bin/env python3
"""Writes the small files of tests/data/bad/ whose headers claim far more than they hold:
each must be refused with one clear error, without the memory its header asks for.

Run from the repository root: python3 tools/make_hostile_inputs.py
"""
import os
import struct
import zlib

OUT = os.path.join("tests", "data", "bad")


# --- OpenEXR ---------------------------------------------------------------------

def exr_attribute(name, typ, value, size=None):
    return (name.encode() + b"\0" + typ.encode() + b"\0"
            + struct.pack("<i", len(value) if size is None else size) + value)


def exr_string_attribute_2gib():
    """A valid scan-line header of a 4 x 4 picture whose 'comments' string claims 2 GiB - 256."""
    channels = b""
    for name in (b"B", b"G", b"R"):
        channels += name + b"\0" + struct.pack("<iiii", 1, 0, 1, 1)
    channels += b"\0"
    window = struct.pack("<iiii", 0, 0, 3, 3)
    out = b"\x76\x2f\x31\x01" + struct.pack("<I", 2)
    out += exr_attribute("channels", "chlist", channels)
    out += exr_attribute("compression", "compression", b"\0")
    out += exr_attribute("dataWindow", "box2i", window)
    out += exr_attribute("displayWindow", "box2i", window)
    out += exr_attribute("lineOrder", "lineOrder", b"\0")
    out += exr_attribute("pixelAspectRatio", "float", struct.pack("<f", 1.0))
    out += exr_attribute("screenWindowCenter", "v2f", struct.pack("<ff", 0.0, 0.0))
    out += exr_attribute("screenWindowWidth", "float", struct.pack("<f", 1.0))
    text = b"x" * 5800
    out += exr_attribute("comments", "string", text, size=0x7FFFFF00)
    return out + b"\0"


def exr_wide_scan_line_window():
    """A PIZ scan-line file one line of 4194304 RGBA halves high, holding a 16-byte chunk: the
    library's buffers for one 32-line chunk of such lines take 1 GiB each."""
    channels = b""
    for name in (b"A", b"B", b"G", b"R"):
        channels += name + b"\0" + struct.pack("<iiii", 1, 0, 1, 1)
    channels += b"\0"
    window = struct.pack("<iiii", 0, 0, (1 << 22) - 1, 0)
    out = b"\x76\x2f\x31\x01" + struct.pack("<I", 2)
    out += exr_attribute("channels", "chlist", channels)
    out += exr_attribute("compression", "compression", b"\4")
    out += exr_attribute("dataWindow", "box2i", window)
    out += exr_attribute("displayWindow", "box2i", window)
    out += exr_attribute("lineOrder", "lineOrder", b"\0")
    out += exr_attribute("pixelAspectRatio", "float", struct.pack("<f", 1.0))
    out += exr_attribute("screenWindowCenter", "v2f", struct.pack("<ff", 0.0, 0.0))
    out += exr_attribute("screenWindowWidth", "float", struct.pack("<f", 1.0))
    out += b"\0"
    chunk = struct.pack("<ii", 0, 8) + b"\0" * 8
    return out + struct.pack("<Q", len(out) + 8) + chunk


# --- JPEG ------------------------------------------------------------------------

def jpeg_with_size(source, width, height):
    """The JPEG `source` with the size in its frame header replaced."""
    data = bytearray(source)
    i = 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            raise ValueError("marker expected")
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            data[i + 5:i + 9] = struct.pack(">HH", height, width)
            return bytes(data)
        i += 2 + length
    raise ValueError("no frame header")


# --- Radiance --------------------------------------------------------------------

def radiance_long_scanlines():
    """A 4 KB header announcing 1000 scanlines of 178000 pixels, then a few bytes of data."""
    lines = [b"#?RADIANCE", b"FORMAT=32-bit_rle_rgbe"]
    lines += [b"# " + b"padding " * 30] * 16
    head = b"\n".join(lines) + b"\n\n-Y 1000 +X 178000\n"
    return head + bytes([1, 2, 3, 128]) * 1001


# --- Qoz -------------------------------------------------------------------------

TYPE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 7: 1, 11: 4}


class _Tiff:
    """A little-endian TIFF laid out IFD by IFD: values that do not fit an entry follow
    their IFD."""

    def __init__(self):
        self.data = bytearray(b"II*\0\0\0\0\0")

    def add_bytes(self, blob):
        offset = len(self.data)
        self.data += blob
        if len(self.data) % 2:
            self.data += b"\0"
        return offset

    def add_ifd(self, entries):
        """entries: (tag, type, values as bytes, count); returns (offset, position of next)."""
        entries = sorted(entries, key=lambda e: e[0])
        offset = len(self.data)
        size = 2 + 12 * len(entries) + 4
        extra_at = offset + size
        body = struct.pack("<H", len(entries))
        extra = bytearray()
        for tag, typ, blob, count in entries:
            if len(blob) <= 4:
                field = blob.ljust(4, b"\0")
            else:
                field = struct.pack("<I", extra_at + len(extra))
                extra += blob
                if len(extra) % 2:
                    extra += b"\0"
            body += struct.pack("<HHI", tag, typ, count) + field
        self.data += body + b"\0\0\0\0" + extra
        return offset, offset + size - 4

    def link(self, at, target):
        self.data[at:at + 4] = struct.pack("<I", target)


def long_entry(tag, *values):
    return (tag, 4, struct.pack("<%dI" % len(values), *values), len(values))


def short_entry(tag, *values):
    return (tag, 3, struct.pack("<%dH" % len(values), *values), len(values))


def undefined_entry(tag, blob):
    return (tag, 7, blob, len(blob))


def float_entry(tag, value):
    return (tag, 11, struct.pack("<f", value), 1)


def qoz_claiming(width, height, padding):
    """A current-format Qoz file whose header claims width x height: a 1 x 1 preview, the
    header IFD and the background IFD with empty tables and a 1 x 1 miniature."""
    tiff = _Tiff()
    preview = tiff.add_bytes(b"\x80\x80\x80")
    ifd0_entries = [
        long_entry(254, 1), long_entry(256, 1), long_entry(257, 1), short_entry(258, 8, 8, 8),
        short_entry(259, 1), short_entry(262, 2), long_entry(273, preview), short_entry(274, 1),
        short_entry(277, 3), long_entry(278, 1), long_entry(279, 3), short_entry(284, 1),
        long_entry(32790, 0),
    ]
    # The private chain first, so that IFD0 can point at it.
    miniature = b"\0" * 8
    blocks = {35010: b"", 36010: b"", 37010: miniature}
    offsets = {tag: tiff.add_bytes(blob) if blob else len(tiff.data) for tag, blob in blocks.items()}
    background_entries = [
        float_entry(34020, 0.01), float_entry(34040, 1.0), float_entry(34050, 1.0),
        long_entry(256, 1), long_entry(257, 1),
    ]
    for tag, blob in blocks.items():
        background_entries += [long_entry(tag, offsets[tag]), long_entry(tag + 10, len(blob)),
                               long_entry(tag + 20, zlib.crc32(blob))]
    background, _ = tiff.add_ifd(background_entries)
    header_entries = [
        long_entry(256, width), long_entry(257, height),
        undefined_entry(32800, b"0100"), undefined_entry(32810, b"0204"),
        undefined_entry(32820, b"<meta>" + b" " * padding + b"</meta>"), float_entry(32830, 1.0),
    ]
    header, header_next = tiff.add_ifd(header_entries)
    tiff.link(header_next, background)
    ifd0_entries[-1] = long_entry(32790, header)
    ifd0, _ = tiff.add_ifd(ifd0_entries)
    tiff.link(4, ifd0)
    return bytes(tiff.data)


def main():
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join("tests", "data", "jpeg", "thumb.jpg"), "rb") as f:
        thumb = f.read()
    files = {
        "exr_string_attribute_2gib.exr": exr_string_attribute_2gib(),
        "exr_wide_scan_line_window.exr": exr_wide_scan_line_window(),
        "jpeg_claims_11585x11585.jpg": jpeg_with_size(thumb, 11585, 11585),
        "radiance_header_claims_2gib.hdr": radiance_long_scanlines(),
        "qoz_claims_8192x8192.qoz": qoz_claiming(8192, 8192, 2000),
        "qoz_claims_30000x30000.qoz": qoz_claiming(30000, 30000, 1800),
    }
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        print(name, len(data))


if __name__ == "__main__":
    main()
