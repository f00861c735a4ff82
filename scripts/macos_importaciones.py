#!/usr/bin/env python3
"""Checks that a macOS program runs on every supported macOS, from the oldest on.

    macos_importaciones.py ARQUITECTURA PROGRAMA NM MINIMO LISTA.tbd [LISTA.tbd ...]

ARQUITECTURA is x86_64 or arm64; PROGRAMA a Mach-O file of that one architecture; NM the
llvm-nm to read it with; MINIMO the oldest macOS supported ("11.0"). Each LISTA.tbd is
libSystem's text export list for one macOS (those Zig links against: the oldest, and the later
ones), in which libSystem re-exports the libraries under /usr/lib/system; every one of them is a
document of the same file.

- The program's LC_BUILD_VERSION (or the older LC_VERSION_MIN_MACOSX) must name macOS and
  MINIMO exactly: a higher floor would make the oldest refuse to start it.
- Every symbol the program leaves undefined must come from libSystem and be exported, for that
  architecture, by libSystem or by a library it re-exports (followed to any depth), in every
  list given: a symbol that a later macOS dropped fails as one the oldest lacks.

Prints what is wrong and exits with 1 when anything is.
"""
import struct
import subprocess
import sys

import yaml


class _Cargador(yaml.SafeLoader):
    pass


# Each document carries the tag !tapi-tbd; its contents are an ordinary mapping.
_Cargador.add_constructor("!tapi-tbd", lambda cargador, nodo: cargador.construct_mapping(nodo, deep=True))

CLASES_SIMBOLO = ("symbols", "weak-symbols", "thread-local-symbols")


def simbolos_de(seccion, objetivo):
    """The symbols of an exports or reexports list that hold for `objetivo`, as the linker
    names them (Objective-C classes get their _OBJC_CLASS_$_ and metaclass forms)."""
    nombres = set()
    for grupo in seccion or []:
        if objetivo not in grupo.get("targets", []):
            continue
        for clase in CLASES_SIMBOLO:
            nombres.update(grupo.get(clase, []))
        for c in grupo.get("objc-classes", []):
            nombres.update({f"_OBJC_CLASS_$_{c}", f"_OBJC_METACLASS_$_{c}"})
        for c in grupo.get("objc-eh-types", []):
            nombres.add(f"_OBJC_EHTYPE_$_{c}")
        for c in grupo.get("objc-ivars", []):
            nombres.add(f"_OBJC_IVAR_$_{c}")
    return nombres


def exportados(ruta_tbd, objetivo, raiz="/usr/lib/libSystem.B.dylib"):
    with open(ruta_tbd, encoding="utf-8") as f:
        documentos = {d["install-name"]: d for d in yaml.load_all(f, Loader=_Cargador) if d}
    if raiz not in documentos:
        raise SystemExit(f"{ruta_tbd}: no describe {raiz}")
    nombres, vistos, pendientes = set(), set(), [raiz]
    while pendientes:
        biblioteca = pendientes.pop()
        if biblioteca in vistos:
            continue
        vistos.add(biblioteca)
        doc = documentos.get(biblioteca)
        if doc is None:
            # A re-exported library that the list does not describe: nothing can be known of it.
            raise SystemExit(f"{ruta_tbd}: {biblioteca} se reexporta pero no se describe")
        if objetivo not in doc.get("targets", []):
            continue
        nombres |= simbolos_de(doc.get("exports"), objetivo)
        nombres |= simbolos_de(doc.get("reexports"), objetivo)
        for grupo in doc.get("reexported-libraries", []) or []:
            if objetivo in grupo.get("targets", []):
                pendientes.extend(grupo.get("libraries", []))
    return nombres


def importados(programa, nm):
    """(symbol, library) of each undefined symbol of a two-level-namespace Mach-O file."""
    salida = subprocess.run([nm, "-m", "-u", programa], check=True, capture_output=True, text=True).stdout
    pares = []
    for linea in salida.splitlines():
        # "                 (undefined) external _foo (from libSystem)"
        partes = linea.split()
        if not partes:
            continue
        if "(from" not in partes:
            pares.append((partes[-1], None))
            continue
        i = partes.index("(from")
        pares.append((partes[i - 1], partes[i + 1].rstrip(")")))
    return pares


LC_VERSION_MIN_MACOSX = 0x24
LC_BUILD_VERSION = 0x32
PLATAFORMA_MACOS = 1


def version_minima(programa):
    """The oldest macOS that the load commands of a thin 64-bit Mach-O file allow, as "x.y.z",
    or None when it names none (or names another platform)."""
    with open(programa, "rb") as f:
        datos = f.read()
    if len(datos) < 32 or struct.unpack_from("<I", datos, 0)[0] != 0xFEEDFACF:
        raise SystemExit(f"{programa}: no es un Mach-O de 64 bits de una sola arquitectura")
    ncmds, tamano_cmds = struct.unpack_from("<II", datos, 16)
    pos, fin = 32, min(len(datos), 32 + tamano_cmds)
    for _ in range(ncmds):
        if pos + 8 > fin:
            break
        cmd, largo = struct.unpack_from("<II", datos, pos)
        if largo < 8:
            break
        if cmd == LC_BUILD_VERSION and pos + 16 <= fin:
            plataforma, minos = struct.unpack_from("<II", datos, pos + 8)
            if plataforma != PLATAFORMA_MACOS:
                return None
            return f"{minos >> 16}.{(minos >> 8) & 0xFF}.{minos & 0xFF}"
        if cmd == LC_VERSION_MIN_MACOSX and pos + 12 <= fin:
            (minos,) = struct.unpack_from("<I", datos, pos + 8)
            return f"{minos >> 16}.{(minos >> 8) & 0xFF}.{minos & 0xFF}"
        pos += largo
    return None


def _normal(version):
    partes = [int(x) for x in version.split(".")]
    return tuple(partes + [0] * (3 - len(partes)))


def main(argv):
    if len(argv) < 6:
        print(__doc__, file=sys.stderr)
        return 2
    arquitectura, programa, nm, minimo = argv[1:5]
    listas = argv[5:]
    fallos = []
    minos = version_minima(programa)
    if minos is None or _normal(minos) != _normal(minimo):
        fallos.append(f"pide macOS {minos or '(ninguno)'} como minimo, no {minimo}")
    pares = importados(programa, nm)
    for ruta_tbd in listas:
        hay = exportados(ruta_tbd, f"{arquitectura}-macos")
        nombre_lista = ruta_tbd.rsplit("/", 1)[-1]
        for simbolo, biblioteca in pares:
            if biblioteca != "libSystem":
                fallos.append(f"{simbolo} (de {biblioteca or 'ninguna biblioteca'})")
            elif simbolo not in hay:
                fallos.append(f"{simbolo} (no esta en {nombre_lista})")
    if fallos:
        print(f"{programa} ({arquitectura}) no corre en todas las versiones de macOS:")
        for f in dict.fromkeys(fallos):
            print(f"  {f}")
        return 1
    nombres = ", ".join(r.rsplit("/", 1)[-1] for r in listas)
    print(f"Importaciones de {programa} ({arquitectura}): {len(pares)}, todas en {nombres}; minimo macOS {minos}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
