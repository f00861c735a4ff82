#!/usr/bin/python3
"""The window as a screen reader meets it, on a live accessibility bus.

The real program opens its window on an X server of its own, on a session bus of its own with
the desktop's accessibility bus, and this test, like a screen reader, listens to that bus and
drives the window through it alone: the password typed through the entry's accessible text,
the buttons pressed through their accessible actions. It checks what a reader finds in the
window (the cards named by their titles, the titles as headings, a progress bar that takes no
input) and what it hears: a file encrypted, and then a wrong password, are each announced with
the status line's text, the error urgently, and no event ever carries the password.

    prueba_accesibilidad.py VELMORA

Exits 77 (skipped) when the X server, the session bus or the accessibility library for Python
is missing.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

SALTAR = 77
CLAVE = "caballo correcto bateria grapa"
ESTA_DENTRO = "VELMORA_PRUEBA_EN_SU_BUS"


def saltar(motivo):
    print("SKIPPED: " + motivo)
    sys.exit(SALTAR)


def faltan():
    for programa in ("Xvfb", "dbus-run-session"):
        if shutil.which(programa) is None:
            return programa + " no esta instalado"
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        return "falta el bus de accesibilidad (at-spi2-core)"
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        return "falta pyatspi (python3-pyatspi)"
    return None


def x_propio():
    """An X server on a display number it picks itself, so that parallel runs never meet."""
    leer, escribir = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(escribir), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(escribir,), stderr=subprocess.DEVNULL)
    os.close(escribir)
    numero = b""
    with os.fdopen(leer, "rb") as f:
        while not numero.endswith(b"\n"):
            trozo = f.read(1)
            if not trozo:
                break
            numero += trozo
    if not numero.strip():
        xvfb.kill()
        saltar("Xvfb no arranco")
    return xvfb, ":" + numero.decode().strip()


class Oido:
    """What the program sends on the bus, as a screen reader receives it."""

    def __init__(self, pyatspi, GLib):
        self.pyatspi = pyatspi
        self.contexto = GLib.MainContext.default()
        self.eventos = []
        for tipo in ("object", "window", "focus", "object:announcement"):
            pyatspi.Registry.registerEventListener(self._oir, tipo)

    def _oir(self, e):
        try:
            app = e.source.getApplication().name
            papel, nombre = e.source.getRoleName(), e.source.name
        except Exception:  # an object gone meanwhile
            return
        if app != "velmora":
            return
        datos = e.any_data if isinstance(e.any_data, (str, int, float)) else None
        self.eventos.append((e.type, e.detail1, datos, papel, nombre))

    def esperar(self, condicion, plazo=60.0):
        fin = time.monotonic() + plazo
        while time.monotonic() < fin:
            while self.contexto.iteration(False):
                pass
            valor = condicion()
            if valor:
                return valor
            time.sleep(0.05)
        return condicion()

    def anuncios(self):
        return [e for e in self.eventos if e[0] == "object:announcement"]


def buscar(raiz, condicion):
    """Every object below `raiz` (itself included) for which `condicion` holds."""
    hallados = []

    def recorrer(o):
        if o is None:
            return
        try:
            if condicion(o):
                hallados.append(o)
            hijos = list(o)
        except Exception:
            return
        for h in hijos:
            recorrer(h)

    recorrer(raiz)
    return hallados


def pulsar(pyatspi, o):
    acciones = o.queryAction()
    nombres = [acciones.getName(i) for i in range(acciones.nActions)]
    assert "Press" in nombres, "%s no se puede pulsar: %s" % (o.name, nombres)
    acciones.doAction(nombres.index("Press"))


def escribir(o, texto):
    o.queryEditableText().setTextContents(texto)


def dentro(velmora):
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import GLib
    import pyatspi

    fallos = []

    def comprobar(condicion, texto):
        if not condicion:
            fallos.append(texto)
            print("FALLO: " + texto)

    xvfb, pantalla = x_propio()
    carpeta = tempfile.mkdtemp(prefix="velmora_atspi_")
    programa = None
    try:
        archivo = os.path.join(carpeta, "nota.txt")
        with open(archivo, "w") as f:
            f.write("datos que nadie debe leer\n")
        oido = Oido(pyatspi, GLib)
        entorno = dict(os.environ, DISPLAY=pantalla, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       XDG_RUNTIME_DIR=carpeta, HOME=carpeta, LANG="C.UTF-8")
        programa = subprocess.Popen([velmora, "--gui", archivo], env=entorno)

        def ventana():
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.name == "velmora" and app.childCount > 0:
                    for w in app:
                        if w is not None and w.name.startswith("Velmora Portable"):
                            return w
            return None

        v = oido.esperar(ventana, 30)
        assert v is not None, "la ventana no aparecio en el bus de accesibilidad"
        app = v.getApplication()

        # What a reader finds: three cards, each a group named by its title, which is a heading.
        titulos = ["1 · Elige que abrir o proteger", "2 · Escribe la contrasena", "3 · Ejecuta la operacion"]
        encabezados = [o.name for o in buscar(v, lambda o: o.getRole() == pyatspi.ROLE_HEADING)]
        comprobar(encabezados == titulos, "encabezados %r" % encabezados)
        for t in titulos:
            grupos = buscar(v, lambda o, t=t: o.name == t and o.getRole() != pyatspi.ROLE_HEADING)
            comprobar(len(grupos) == 1, "ninguna tarjeta se llama %r" % t)
            if grupos:
                comprobar(any(o.getRole() == pyatspi.ROLE_HEADING and o.name == t for o in grupos[0]),
                          "la tarjeta %r no empieza por su encabezado" % t)

        estado = buscar(v, lambda o: o.getRole() == pyatspi.ROLE_STATUS_BAR)
        assert len(estado) == 1, "la linea de estado no esta en el bus"
        clave = buscar(v, lambda o: o.getRole() == pyatspi.ROLE_PASSWORD_TEXT)[0]
        cifrar = buscar(v, lambda o: o.getRole() == pyatspi.ROLE_PUSH_BUTTON and o.name == "CIFRAR")[0]
        descifrar = buscar(v, lambda o: o.getRole() == pyatspi.ROLE_PUSH_BUTTON and o.name == "DESCIFRAR")[0]
        ruta = buscar(v, lambda o: o.name == "Ruta del archivo o la carpeta")[0]

        # Encrypting: the password through the entry's text, CIFRAR, then the confirmation,
        # where the password is typed again and Si pressed.
        escribir(clave, CLAVE)
        pulsar(pyatspi, cifrar)

        def dialogo(que):
            for w in app:
                if w is not None and w != v and w.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT) and buscar(w, que):
                    return w
            return None

        confirmar = oido.esperar(lambda: dialogo(lambda o: o.getRole() == pyatspi.ROLE_PASSWORD_TEXT), 20)
        assert confirmar is not None, "no aparecio la confirmacion"
        escribir(buscar(confirmar, lambda o: o.getRole() == pyatspi.ROLE_PASSWORD_TEXT)[0], CLAVE)
        si = [o for o in buscar(confirmar, lambda o: o.getRole() == pyatspi.ROLE_PUSH_BUTTON)
              if not o.name.replace("&", "").lower().startswith("no")]
        assert len(si) == 1, "la confirmacion no tiene un solo Si: %r" % [o.name for o in si]
        oido.esperar(lambda: si[0].getState().contains(pyatspi.STATE_ENABLED), 10)
        pulsar(pyatspi, si[0])

        # The bar: a progress bar that offers no action and no value, and says how far it is.
        barras = buscar(v, lambda o: o.getRole() == pyatspi.ROLE_PROGRESS_BAR)
        comprobar(len(barras) == 1, "barras: %d" % len(barras))
        for b in barras or []:
            interfaces = pyatspi.listInterfaces(b)
            acciones = b.queryAction().nActions if "Action" in interfaces else 0
            comprobar("Value" not in interfaces and acciones == 0,
                      "la barra se puede mover: %r, %d acciones" % (interfaces, acciones))
            comprobar(b.getState().contains(pyatspi.STATE_READ_ONLY), "la barra no es de solo lectura")
            comprobar(b.description.endswith(" %"), "la barra no dice cuanto va: %r" % b.description)

        escrita = archivo + ".k8v"
        hecho = oido.esperar(lambda: [a for a in oido.anuncios() if escrita in str(a[2])], 90)
        comprobar(bool(hecho), "el resultado no se anuncio")
        comprobar(os.path.exists(escrita), "no se escribio " + escrita)
        if hecho:
            tipo, cortesia, texto, papel, nombre = hecho[0]
            comprobar(texto.startswith("Listo") and cortesia == 1, "anuncio del resultado %r" % (hecho[0],))
            comprobar(papel == "status bar" and nombre == texto,
                      "el anuncio no viene de la linea de estado: %r" % (hecho[0],))

        # A wrong password: the error is announced urgently, then its box opens.
        antes = len(oido.anuncios())
        escribir(ruta, escrita)
        escribir(clave, "otra cosa del todo")
        pulsar(pyatspi, descifrar)
        error = oido.esperar(lambda: oido.anuncios()[antes:], 90)
        comprobar(bool(error) and error[0][1] == 2 and "Contrasena incorrecta" in str(error[0][2]),
                  "anuncio del error %r" % (error,))
        caja = oido.esperar(lambda: dialogo(lambda o: o.getRole() == pyatspi.ROLE_PUSH_BUTTON), 20)
        if caja is not None:
            pulsar(pyatspi, buscar(caja, lambda o: o.getRole() == pyatspi.ROLE_PUSH_BUTTON)[0])

        comprobar(len(oido.anuncios()) == 2, "anuncios de mas: %r" % oido.anuncios())
        de_la_barra = set(e[0] for e in oido.eventos if e[3] == "progress bar")
        comprobar(de_la_barra <= {"object:property-change:accessible-description", "object:state-changed:showing"},
                  "eventos de la barra: %r" % de_la_barra)
        print("Eventos de velmora en el bus (tipo, detalle1, datos, papel, nombre):")
        for e in oido.eventos:
            if e[0] == "object:announcement" or e[3] == "status bar":
                print("  %r" % (e,))
        secretos = [e for e in oido.eventos if any(CLAVE in str(x) or "otra cosa" in str(x) for x in e)]
        comprobar(not secretos, "la contrasena salio en eventos: %r" % secretos)
    finally:
        if programa is not None:
            programa.terminate()
            try:
                programa.wait(10)
            except subprocess.TimeoutExpired:
                programa.kill()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(carpeta, ignore_errors=True)
    if fallos:
        sys.exit(1)
    print("OK")


def main():
    if len(sys.argv) != 2:
        print("uso: prueba_accesibilidad.py VELMORA", file=sys.stderr)
        sys.exit(2)
    if os.environ.get(ESTA_DENTRO) == "1":
        dentro(os.path.abspath(sys.argv[1]))
        return
    motivo = faltan()
    if motivo:
        saltar(motivo)
    # A session bus of its own, which starts the accessibility bus when asked for it.
    entorno = dict(os.environ, **{ESTA_DENTRO: "1"})
    entorno.pop("DBUS_SESSION_BUS_ADDRESS", None)
    entorno.pop("AT_SPI_BUS_ADDRESS", None)
    r = subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), sys.argv[1]], env=entorno)
    sys.exit(r.returncode)


if __name__ == "__main__":
    main()
