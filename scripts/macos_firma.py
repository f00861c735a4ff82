#!/usr/bin/env python3
"""Checks the ad-hoc code signature of a thin arm64 Mach-O program.

    macos_firma.py PROGRAMA
    macos_firma.py --autoprueba PROGRAMA

With --autoprueba it checks itself instead: on copies of a good PROGRAMA, each fault the check
is there for (lengths the kernel refuses, a changed page, a signature that is not ad hoc) must
be refused.

macOS on Apple Silicon kills any arm64 program without a valid signature, an ad-hoc one will
do. The linker writes it; anything that changes the file afterwards (strip) leaves the page
hashes stale. This recomputes every page's SHA-256 as the code directory lists it and
compares, after checking the lengths of the signature's parts as the kernel does. Exits with 1
when there is no signature, a length the kernel would refuse, or a hash that differs.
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


# The smallest a SuperBlob (magic, length, count) and a CodeDirectory (up to and including its
# page size and spare2) may be: xnu's cs_validate_csblob and cs_validate_codedirectory refuse
# anything shorter, and the program with it.
TAMANO_SUPERBLOB = 12
TAMANO_INDICE = 8
TAMANO_BLOB = 8
TAMANO_DIRECTORIO = 44


def _directorio(blob, desplazamiento, datos, inicio):
    """Checks one CodeDirectory as the kernel does, then every page hash it lists."""
    largo_cd = struct.unpack_from(">I", blob, desplazamiento + 4)[0]
    if largo_cd < TAMANO_DIRECTORIO:
        return f"el directorio de codigo mide {largo_cd} bytes, menos de {TAMANO_DIRECTORIO}"
    cd = blob[desplazamiento:desplazamiento + largo_cd]
    (_, _, _, banderas, hash_off, ident_off, n_especiales, n_huecos, limite, tam_hash, tipo_hash, _,
     log_pagina) = struct.unpack_from(">IIIIIIIIIBBBB", cd, 0)
    if tipo_hash != CS_HASHTYPE_SHA256 or tam_hash != 32:
        return f"tipo de hash {tipo_hash} no esperado"
    if hash_off + n_huecos * tam_hash > largo_cd or hash_off < n_especiales * tam_hash:
        return "los hashes del directorio de codigo salen de el"
    if ident_off >= largo_cd or b"\0" not in cd[ident_off:]:
        return "el nombre del directorio de codigo sale de el"
    if not 12 <= log_pagina <= 14:
        return f"paginas de 2^{log_pagina} bytes"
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


def ubicar_firma(datos):
    """(offset, length) of LC_CODE_SIGNATURE's blob, or a text saying why there is none."""
    if len(datos) < 32:
        return "no es un Mach-O de 64 bits de una sola arquitectura"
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
    return firma if firma is not None else "no tiene firma (LC_CODE_SIGNATURE)"


def comprobar(datos):
    firma = ubicar_firma(datos)
    if isinstance(firma, str):
        return firma
    inicio, largo = firma
    blob = datos[inicio:inicio + largo]
    if len(blob) < largo:
        return "la firma pasa del final del archivo"
    if largo < TAMANO_SUPERBLOB:
        return f"la firma mide {largo} bytes, menos que un SuperBlob"
    magic, largo_sb, cuenta = struct.unpack_from(">III", blob, 0)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        return "la firma no es un SuperBlob"
    if largo_sb < TAMANO_SUPERBLOB or largo_sb > largo:
        return f"el SuperBlob dice medir {largo_sb} bytes (hay {largo})"
    if TAMANO_SUPERBLOB + TAMANO_INDICE * cuenta > largo_sb:
        return "los indices del SuperBlob salen de el"
    blob = blob[:largo_sb]
    for i in range(cuenta):
        _, desplazamiento = struct.unpack_from(">II", blob, TAMANO_SUPERBLOB + TAMANO_INDICE * i)
        if desplazamiento < TAMANO_SUPERBLOB + TAMANO_INDICE * cuenta or desplazamiento + TAMANO_BLOB > largo_sb:
            return f"el blob {i} empieza fuera del SuperBlob"
        sub_magic, sub_largo = struct.unpack_from(">II", blob, desplazamiento)
        if sub_largo < TAMANO_BLOB or desplazamiento + sub_largo > largo_sb:
            return f"el blob {i} mide {sub_largo} bytes y no cabe en el SuperBlob"
        if sub_magic == CSMAGIC_CODEDIRECTORY:
            return _directorio(blob, desplazamiento, datos, inicio)
    return "la firma no tiene directorio de codigo"


def _cambiado(datos, posicion, valor):
    copia = bytearray(datos)
    struct.pack_into(">I", copia, posicion, valor)
    return bytes(copia)


def autoprueba(datos):
    """Each fault the check is there for, made on a copy of a good program, must be refused."""
    if comprobar(datos) is not None:
        return "el programa de partida no pasa la comprobacion"
    inicio, _ = ubicar_firma(datos)
    cuenta = struct.unpack_from(">I", datos, inicio + 8)[0]
    directorio = None
    for i in range(cuenta):
        _, d = struct.unpack_from(">II", datos, inicio + TAMANO_SUPERBLOB + TAMANO_INDICE * i)
        if struct.unpack_from(">I", datos, inicio + d)[0] == CSMAGIC_CODEDIRECTORY:
            directorio = inicio + d
    primera_pagina = bytearray(datos)
    primera_pagina[100] ^= 1
    fallos = {
        "SuperBlob de 8 bytes": _cambiado(datos, inicio + 4, 8),
        "directorio de codigo de 16 bytes": _cambiado(datos, directorio + 4, 16),
        "un byte cambiado en la primera pagina": bytes(primera_pagina),
        "sin ad hoc": _cambiado(datos, directorio + 12, struct.unpack_from(">I", datos, directorio + 12)[0] & ~CS_ADHOC),
    }
    for nombre, malo in fallos.items():
        if comprobar(malo) is None:
            return f"la comprobacion acepta un programa con {nombre}"
    return None


def main(argv):
    autoprobar = len(argv) == 3 and argv[1] == "--autoprueba"
    if len(argv) != 2 and not autoprobar:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[-1], "rb") as f:
        datos = f.read()
    if autoprobar:
        fallo = autoprueba(datos)
        if fallo:
            print(f"{argv[-1]}: {fallo}")
            return 1
        print("Comprobacion de firma: rechaza un SuperBlob de 8 bytes, un directorio de codigo de 16,"
              " una pagina cambiada y una firma que no es ad hoc: OK")
        return 0
    fallo = comprobar(datos)
    if fallo:
        print(f"{argv[1]}: {fallo}")
        return 1
    print("Firma ad hoc del programa para arm64: todas sus paginas coinciden")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
