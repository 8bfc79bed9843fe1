"""Writes the damaged Qoz files of tests/data/bad/ from a small Qoz file this program wrote.

Each file breaks one thing its name says (one is cut short); the bytes to change are found by walking the
file's TIFF structure, not at fixed offsets. The source is the seed the fuzz seed maker
writes (a 24 x 17 picture):

    ./dev fuzz qoz 1        # builds build/fuzz and writes build/fuzz/seeds/seed.qoz
    python3 tools/make_bad_qoz.py build/fuzz/seeds/seed.qoz

Run from the repository root.
"""

import os
import struct
import sys

OUT = os.path.join("tests", "data", "bad")

TAG_BITS_PER_SAMPLE = 258
TAG_IFD_OFFSET = 32790
TAG_FORMAT_VERSION = 32800
TAG_STRIP_BYTE_COUNTS = 279
TAG_MINIATURE_OFFSET = 37010
TAG_MINIATURE_LENGTH = 37020


class Tiff:
    """A big-endian classic TIFF: where each IFD and entry lies."""

    def __init__(self, data):
        if data[:4] != b"MM\x00\x2a":
            sys.exit("not a big-endian TIFF")
        self.data = data

    def u16(self, at):
        return struct.unpack_from(">H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from(">I", self.data, at)[0]

    def entries(self, ifd):
        """{tag: entry offset} of the IFD at `ifd`."""
        return {self.u16(ifd + 2 + 12 * i): ifd + 2 + 12 * i for i in range(self.u16(ifd))}

    def next_field(self, ifd):
        """Offset of the IFD's next-IFD field."""
        return ifd + 2 + 12 * self.u16(ifd)

    def chain(self, first):
        ifds = []
        while first:
            ifds.append(first)
            first = self.u32(self.next_field(first))
        return ifds


def put_u16(data, at, value):
    struct.pack_into(">H", data, at, value)


def put_u32(data, at, value):
    struct.pack_into(">I", data, at, value)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        source = f.read()
    tiff = Tiff(source)
    ifd0 = tiff.entries(tiff.u32(4))
    offset_entry = ifd0[TAG_IFD_OFFSET]
    private = tiff.chain(tiff.u32(offset_entry + 8))
    if len(private) < 2:
        sys.exit("the private chain has no background IFD")
    header = tiff.entries(private[0])
    background = tiff.entries(private[1])

    def damaged(change):
        data = bytearray(source)
        change(data)
        return bytes(data)

    def flip_miniature_byte(data):
        start = tiff.u32(background[TAG_MINIATURE_OFFSET] + 8)
        length = tiff.u32(background[TAG_MINIATURE_LENGTH] + 8)
        data[start + length // 2] ^= 0x01

    files = {
        # The count of IFD0's pointer to the private chain, 1, becomes 127 (its last byte 0x7f).
        "qoz_ifd_offset_count_127.qoz": lambda d: put_u32(d, offset_entry + 4, 127),
        # The pointer to the private chain gets another tag number: nothing says Qoz but the name.
        "qoz_ifd_offset_tag_renamed.qoz": lambda d: put_u16(d, offset_entry, TAG_IFD_OFFSET + 1),
        # The header IFD no longer links to the background and tile IFDs.
        "qoz_private_chain_header_only.qoz": lambda d: put_u32(d, tiff.next_field(private[0]), 0),
        # The format version text "0100" becomes "0101", newer than any this program reads.
        "qoz_format_version_0101.qoz": lambda d: d.__setitem__(header[TAG_FORMAT_VERSION] + 11, ord("1")),
        # The preview's strip is said to be one byte shorter than its 3 bytes per pixel.
        "qoz_preview_byte_count_short.qoz":
            lambda d: put_u32(d, ifd0[TAG_STRIP_BYTE_COUNTS] + 8, tiff.u32(ifd0[TAG_STRIP_BYTE_COUNTS] + 8) - 1),
        # One byte of the preview's pointer to its three bits-per-sample values changed (its second
        # byte +1): they are said to lie 65536 bytes further on, past the end of a file of full length.
        "qoz_preview_bits_offset_damaged.qoz":
            lambda d: d.__setitem__(ifd0[TAG_BITS_PER_SAMPLE] + 9, (d[ifd0[TAG_BITS_PER_SAMPLE] + 9] + 1) & 0xFF),
        # One bit of the miniature (the coarsest picture) flipped: the block no longer matches its CRC-32.
        "qoz_miniature_checksum_mismatch.qoz": flip_miniature_byte,
    }
    # Cut short, as by an interrupted copy: the file ends half way through the background IFD's
    # entries; every byte that is there is as written.
    cut = {
        "qoz_cut_short.qoz": private[1] + 2 + 12 * (tiff.u16(private[1]) // 2) + 5,
    }
    os.makedirs(OUT, exist_ok=True)
    for name, change in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(damaged(change))
        print(name)
    for name, length in cut.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(source[:length])
        print(name)


if __name__ == "__main__":
    main()
