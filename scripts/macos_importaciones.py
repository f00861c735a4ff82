#!/usr/bin/env python3
"""Checks that a macOS program imports only what the oldest supported macOS exports.

    macos_importaciones.py LISTA.tbd ARQUITECTURA PROGRAMA [NM]

LISTA.tbd is libSystem's text export list for that macOS (the one Zig links against), in
which libSystem re-exports the libraries under /usr/lib/system; every one of them is a document
of the same file. ARQUITECTURA is x86_64 or arm64; PROGRAMA a Mach-O file of that one
architecture. Every symbol the program leaves undefined must come from libSystem and be
exported, for that architecture, by libSystem or by a library it re-exports (followed to any
depth). Prints the missing ones and exits with 1 when there are any.
"""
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


def main(argv):
    if len(argv) not in (4, 5):
        print(__doc__, file=sys.stderr)
        return 2
    ruta_tbd, arquitectura, programa = argv[1:4]
    nm = argv[4] if len(argv) == 5 else "llvm-nm-14"
    hay = exportados(ruta_tbd, f"{arquitectura}-macos")
    faltan = []
    pares = importados(programa, nm)
    for simbolo, biblioteca in pares:
        if biblioteca != "libSystem":
            faltan.append(f"{simbolo} (de {biblioteca or 'ninguna biblioteca'})")
        elif simbolo not in hay:
            faltan.append(simbolo)
    if faltan:
        print(f"{programa} ({arquitectura}) importa lo que esta version de macOS no tiene:")
        for f in faltan:
            print(f"  {f}")
        return 1
    print(f"Importaciones de {programa} ({arquitectura}): {len(pares)}, todas en {ruta_tbd.rsplit('/', 1)[-1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
