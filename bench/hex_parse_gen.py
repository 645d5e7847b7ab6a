#!/usr/bin/env python3
"""Writes an Intel HEX file of SIZE bytes of data in records of RECLEN bytes, with an extended
linear address record at every 64 KiB boundary, starting at 0x08000000 (a flash-like base)."""
import random
import sys


def record(rtype, addr, data):
    body = bytes([len(data), (addr >> 8) & 0xFF, addr & 0xFF, rtype]) + bytes(data)
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper() + "\r\n"


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: hex_parse_gen.py OUT.hex SIZE RECLEN")
    out, size, reclen = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rnd = random.Random(470)
    base = 0x08000000
    lines = []
    upper = None
    for off in range(0, size, reclen):
        addr = base + off
        if addr >> 16 != upper:
            upper = addr >> 16
            lines.append(record(4, 0, [upper >> 8, upper & 0xFF]))
        n = min(reclen, size - off, 0x10000 - (addr & 0xFFFF))
        lines.append(record(0, addr & 0xFFFF, [rnd.randrange(256) for _ in range(n)]))
    lines.append(":00000001FF\r\n")
    with open(out, "w", newline="") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
