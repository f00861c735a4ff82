#!/usr/bin/env python3
"""Checks the ad-hoc code signature of a thin arm64 Mach-O program.

    macos_firma.py PROGRAMA

macOS on Apple Silicon kills any arm64 program without a valid signature, an ad-hoc one will
do. The linker writes it; anything that changes the file afterwards (strip) leaves the page
hashes stale. This recomputes every page's SHA-256 as the code directory lists it and
compares. Exits with 1 when there is no signature or any hash differs.
"""
import hashlib
import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
LC_CODE_SIGNATURE = 0x1D
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CS_ADHOC = 0x2
CS_HASHTYPE_SHA256 = 2


def comprobar(datos):
    magic, _, _, _, ncmds, _, _, _ = struct.unpack_from("<IiiIIIII", datos, 0)
    if magic != MH_MAGIC_64:
        return "no es un Mach-O de 64 bits de una sola arquitectura"
    pos = 32
    firma = None
    for _ in range(ncmds):
        cmd, tamano = struct.unpack_from("<II", datos, pos)
        if cmd == LC_CODE_SIGNATURE:
            firma = struct.unpack_from("<II", datos, pos + 8)
        pos += tamano
    if firma is None:
        return "no tiene firma (LC_CODE_SIGNATURE)"
    inicio, largo = firma
    blob = datos[inicio:inicio + largo]
    magic, _, cuenta = struct.unpack_from(">III", blob, 0)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        return "la firma no es un SuperBlob"
    for i in range(cuenta):
        _, desplazamiento = struct.unpack_from(">II", blob, 12 + 8 * i)
        if struct.unpack_from(">I", blob, desplazamiento)[0] != CSMAGIC_CODEDIRECTORY:
            continue
        cd = blob[desplazamiento:]
        (_, _, _, banderas, hash_off, _, _, n_huecos, limite, tam_hash, tipo_hash, _,
         log_pagina) = struct.unpack_from(">IIIIIIIIIBBBB", cd, 0)
        if tipo_hash != CS_HASHTYPE_SHA256 or tam_hash != 32:
            return f"tipo de hash {tipo_hash} no esperado"
        if not banderas & CS_ADHOC:
            return "la firma no es ad hoc"
        if limite != inicio:
            return f"la firma cubre {limite} bytes y el programa tiene {inicio} antes de ella"
        pagina = 1 << log_pagina
        for n in range(n_huecos):
            trozo = datos[n * pagina:min((n + 1) * pagina, limite)]
            guardado = cd[hash_off + 32 * n:hash_off + 32 * (n + 1)]
            if hashlib.sha256(trozo).digest() != guardado:
                return f"la pagina {n} no coincide con su hash"
        if n_huecos != (limite + pagina - 1) // pagina:
            return "el numero de paginas firmadas no cubre el programa"
        return None
    return "la firma no tiene directorio de codigo"


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        datos = f.read()
    fallo = comprobar(datos)
    if fallo:
        print(f"{argv[1]}: {fallo}")
        return 1
    print("Firma ad hoc del programa para arm64: todas sus paginas coinciden")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
