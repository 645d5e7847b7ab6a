#!/usr/bin/env python3
"""Writes Vexa2.1_bootloader_app.bin, our stand-in for the programmer maker's firmware file.

Run: python3 make_firmware.py [OUT]   (standard library only; the generated file is committed,
OUT defaults to the file beside this script)

The file has the shape the tool relies on and nothing more:

  offset 0       40960 bytes  bootloader part (the tool never writes it to the programmer;
                              it only travels with the exported file)
  offset 40960   101904 bytes application image, what a firmware update writes

Both parts start with a short readable header and are otherwise filled with bytes from a fixed
pseudo-random sequence, so the file is the same on every run. The application carries the
version tag that the simulated programmer reads after it has started a written application:

  "VXAVER", hardware version (1 byte), software version (2 bytes, little-endian),
  number of chip models (1 byte), the chip models (2 bytes each, little-endian),
  the application's length in bytes (4 bytes, little-endian)

The tool refuses a firmware file whose application has no such tag or another length than the
tag says (a cut or padded copy).

Here: hardware 2, software 26, chip models 4710 and 4711, i.e. the programmer then reports
[2, 26, 4710, 4711], the version list the tool expects. A real installation replaces this file
with the maker's file of the same name.
"""
import os
import struct
import sys

BOOTLOADER_SIZE = 40960
APP_SIZE = 101904  # the whole file is 142,864 bytes
VERSION = (2, 26, (4710, 4711))
TAG_OFFSET = 0x100


def filler(seed, n):
    """n bytes of a 32-bit xorshift sequence: deterministic, no structure to speak of."""
    out = bytearray(n)
    x = seed
    for i in range(n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = (x >> 8) & 0xFF
    return out


def version_tag(hard, soft, models, length):
    return b"VXAVER" + struct.pack("<BHB", hard, soft, len(models)) + b"".join(
        struct.pack("<H", m) for m in models) + struct.pack("<I", length)


def part(seed, size, header, used, body_at=None, body=b""):
    """`size` bytes: the header, a filled body of `used` bytes, 0xFF (erased flash) after it."""
    data = bytearray(b"\xff" * size)
    data[0:used] = filler(seed, used)
    data[0:len(header)] = header
    if body:
        data[body_at:body_at + len(body)] = body
    return data


def build():
    boot = part(0x2F6E3A11, BOOTLOADER_SIZE,
                b"VEXA2 bootloader (stand-in, not the maker's code)\x00", 24576)
    hard, soft, models = VERSION
    tag = version_tag(hard, soft, models, APP_SIZE)
    app = part(0x51C0FFEE, APP_SIZE,
               b"VEXA2 application (stand-in, not the maker's code)\x00", APP_SIZE - 1024,
               TAG_OFFSET, tag)
    # The simulated programmer takes the first tag it finds: make sure it is ours.
    assert app.find(b"VXAVER") == TAG_OFFSET
    return bytes(boot) + bytes(app)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "Vexa2.1_bootloader_app.bin")
    data = build()
    with open(out, "wb") as f:
        f.write(data)
    print("%s: %d bytes (bootloader %d, application %d)" % (out, len(data), BOOTLOADER_SIZE,
                                                            len(data) - BOOTLOADER_SIZE))


if __name__ == "__main__":
    main()
