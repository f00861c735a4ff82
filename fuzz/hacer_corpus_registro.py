#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_registro (fuzz/corpus/registro/): records that name the
scene's files every way a record can, and damaged ones. The hidden names are those of the
scene that fuzz_registro.cpp plants; run it again when they change, and commit what it writes.
"""
import os
import struct

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "registro")

H_PROPIO = ".velmora_tmp_00000000000000aa.0000000000aa"
H_SUB = ".velmora_tmp_00000000000000bb.0000000000bb"
H_FUERA = ".velmora_tmp_00000000000000cc.0000000000cc"
H_ENLACE = ".velmora_tmp_00000000000000dd.0000000000dd"
H_DURO = ".velmora_tmp_00000000000000ee.0000000000ee"
CABECERA = b"K8VR\x01"


def texto(t):
    t = t.encode()
    return struct.pack("<I", len(t)) + t


def huella(tamano=0):
    return struct.pack("<QQQQQ", 0, 0, tamano, 0, 0)


def entrada(tipo, cuerpo, largo=None):
    return tipo.encode() + struct.pack("<I", len(cuerpo) if largo is None else largo) + cuerpo


def T(p):
    return entrada("T", texto(p))


def Z(p):
    return entrada("Z", texto(p))


def X(p):
    return entrada("X", texto(p))


def O(oculto, original, tipo="O", tamano=0, salida="notas.txt"):
    return entrada(tipo, texto(oculto) + texto(original) + huella(tamano) + texto(salida) + huella())


SEMILLAS = {
    "vacio": b"",
    "solo_cabecera": CABECERA,
    "cabecera_cortada": CABECERA[:3],
    "magia_ajena": b"no es un registro",
    "otra_version": b"K8VR\x02" + T(H_PROPIO),
    "t_propio": CABECERA + T(H_PROPIO),
    "t_sub": CABECERA + T("sub/" + H_SUB),
    "t_notas": CABECERA + T("notas.txt"),
    "t_meta": CABECERA + T(".velmora_meta.bin"),
    "t_fuera_con_puntos": CABECERA + T("../fuera/" + H_FUERA),
    "t_absoluto": CABECERA + T("/tmp/fuera/" + H_FUERA),
    "t_por_enlace_de_carpeta": CABECERA + T("enlace/" + H_FUERA),
    "t_enlace": CABECERA + T(H_ENLACE),
    "t_enlace_duro": CABECERA + T(H_DURO),
    "t_barra_invertida": CABECERA + T("sub\\" + H_SUB),
    "o_propio_devuelto": CABECERA + O(H_PROPIO, "notas.txt"),
    "o_sub_devuelto": CABECERA + O("sub/" + H_SUB, "sub/s.txt"),
    "o_vuelve_fuera": CABECERA + O(H_PROPIO, "../fuera/robado.txt"),
    "o_otra_carpeta": CABECERA + O("sub/" + H_SUB, "robado.txt"),
    "o_ceros_propio": CABECERA + O(H_PROPIO, "x.txt", tamano=len("oculto propio")) + Z(H_PROPIO),
    "o_ceros_otro_tamano": CABECERA + O(H_PROPIO, "x.txt", tamano=3) + Z(H_PROPIO),
    "o_enlace_con_ceros": CABECERA + O(H_ENLACE, "x.txt") + Z(H_ENLACE),
    "o_salida_absoluta": CABECERA + O(H_PROPIO, "x.txt", salida="/tmp/fuera/ajeno.txt"),
    "d_propio": CABECERA + O(H_PROPIO, "y.txt", tipo="D"),
    "d_duro": CABECERA + O(H_DURO, "y.txt", tipo="D"),
    "d_meta": CABECERA + O(H_PROPIO, ".velmora_meta.bin", tipo="D"),
    "d_registro": CABECERA + O(H_PROPIO, ".velmora_registro.bin", tipo="D"),
    "x_anula": CABECERA + T(H_PROPIO) + X(H_PROPIO),
    "z_sin_o": CABECERA + Z(H_PROPIO),
    "mezcla": CABECERA + T("sub/" + H_SUB) + T("notas.txt"),
    "tipo_desconocido": CABECERA + T(H_PROPIO) + entrada("Q", texto("notas.txt")),
    "texto_mas_largo": CABECERA + entrada("T", struct.pack("<I", 200) + b"notas.txt"),
    "bytes_de_mas": CABECERA + entrada("T", texto(H_PROPIO) + b"xx"),
    "cortada_al_final": CABECERA + T(H_PROPIO) + T("sub/" + H_SUB)[:20],
    "ceros_al_final": CABECERA + T(H_PROPIO) + b"\0" * 32,
    "largo_enorme": CABECERA + b"T\xff\xff\xff\xff" + texto(H_PROPIO),
}

os.makedirs(CORPUS, exist_ok=True)
for nombre in os.listdir(CORPUS):
    os.remove(os.path.join(CORPUS, nombre))
for nombre, datos in SEMILLAS.items():
    with open(os.path.join(CORPUS, nombre + ".bin"), "wb") as f:
        f.write(datos)
