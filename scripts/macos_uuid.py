#!/usr/bin/env python3
"""Gives a thin 64-bit Mach-O program a UUID made from its own contents.

    macos_uuid.py PROGRAMA

The linker writes LC_UUID from what it was given, the builder's folders among it, so two
builds of the same sources in two folders would differ there alone. This replaces it with the
first 16 bytes of the SHA-256 of the file up to its code signature, with the UUID itself taken
as zeros (marked as a name-based UUID, version 5). The signature is then stale: the caller signs
again (llvm-strip does) and checks it.
"""
import hashlib
import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
LC_UUID = 0x1B
LC_CODE_SIGNATURE = 0x1D


def nuevo_uuid(datos):
    magic, _, _, _, ncmds, _, _, _ = struct.unpack_from("<IiiIIIII", datos, 0)
    if magic != MH_MAGIC_64:
        raise SystemExit("no es un Mach-O de 64 bits de una sola arquitectura")
    pos, lugar, limite = 32, None, len(datos)
    for _ in range(ncmds):
        cmd, tamano = struct.unpack_from("<II", datos, pos)
        if cmd == LC_UUID:
            lugar = pos + 8
        elif cmd == LC_CODE_SIGNATURE:
            limite = struct.unpack_from("<I", datos, pos + 8)[0]
        pos += tamano
    if lugar is None:
        raise SystemExit("no tiene LC_UUID")
    h = bytearray(hashlib.sha256(datos[:lugar] + bytes(16) + datos[lugar + 16:limite]).digest()[:16])
    h[6] = (h[6] & 0x0F) | 0x50
    h[8] = (h[8] & 0x3F) | 0x80
    return lugar, bytes(h)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        datos = bytearray(f.read())
    lugar, uuid = nuevo_uuid(bytes(datos))
    datos[lugar:lugar + 16] = uuid
    with open(argv[1], "wb") as f:
        f.write(datos)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
