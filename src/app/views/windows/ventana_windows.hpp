// The window of the Windows program, drawn with the system's own controls (Win32 and the
// common controls): the same three cards, texts, colours and sizes as the Qt window, over the
// same window core (ventana_nucleo.hpp). Nothing beyond what every Windows has is needed.
#pragma once

#include <optional>
#include <string>

namespace velmora::ventana_windows {

// The window class, and the identifiers of its controls. Other programs (the tests, a screen
// reader's scripts) find the controls by these, with GetDlgItem.
inline constexpr const wchar_t* CLASE_VENTANA = L"VelmoraVentana";
// The list of failed files behind "Ver detalles": its window class, and its text's control.
inline constexpr const wchar_t* CLASE_DETALLES = L"VelmoraDetalles";
inline constexpr int ID_LISTA_DETALLES = 1;
enum Control : int {
  ID_ENTRADA = 101,
  ID_BTN_ARCHIVO,
  ID_BTN_CARPETA,
  ID_CHK_BORRAR,
  ID_PWD,
  ID_CHK_VER,
  ID_BTN_DESC,
  ID_BTN_CIF,
  ID_BARRA,
  ID_ESTADO,
  ID_BTN_DETALLES,
  // The three card titles, system static controls: each one names, for a screen reader, the
  // control that follows it.
  ID_TITULO_ORIGEN,
  ID_TITULO_CLAVE,
  ID_TITULO_ACCION,
  // Shown only while an operation runs, in the action card: stops it at its next safe point.
  ID_BTN_DETENER,
  // The line under the delete option while the path names a folder, where it does not apply.
  ID_NOTA_BORRAR,
  // The strength line under the password entry while a new password is typed; its text (its
  // name for a screen reader) is the strength word alone, and the window draws the rest.
  ID_FUERZA,
  // "Cambiar contrasena…", at the window's foot: enabled for a container or a vault while
  // nothing runs; opens the dialog of a new password.
  ID_BTN_CAMBIAR,
};
// The confirmation that asks for the password again: its dialog's entry (its buttons are
// IDYES and IDNO).
inline constexpr int ID_PWD_REPETIDA = 201;
// The question's text has the id of a standard box's message, the label before the entry its own.
inline constexpr int ID_TEXTO_CONFIRMAR = 0xFFFF;
inline constexpr int ID_ETIQUETA_REPETIDA = 202;
// The dialog of a new password (its buttons are IDOK, "Aceptar", and IDCANCEL, "Cancelar"):
// the path it changes, what a change does, the three masked entries, each after its label,
// and the strength line under the new one (its text is the strength word alone).
inline constexpr int ID_RUTA_CAMBIO = 210;
inline constexpr int ID_TEXTO_CAMBIO = 211;
inline constexpr int ID_ETIQUETA_ACTUAL = 212;
inline constexpr int ID_PWD_ACTUAL = 213;
inline constexpr int ID_ETIQUETA_NUEVA = 214;
inline constexpr int ID_PWD_NUEVA = 215;
inline constexpr int ID_FUERZA_CAMBIO = 216;
inline constexpr int ID_ETIQUETA_NUEVA_OTRA = 217;
inline constexpr int ID_PWD_NUEVA_OTRA = 218;

// Opens the window and runs its message loop until it is closed; returns 0. `ruta` (from
// `velmora.exe --gui RUTA`) fills the path entry, or the status line says nothing is there.
// Throws std::runtime_error when the window cannot be created.
int ejecutar(const std::optional<std::string>& ruta = std::nullopt);

// When the program was started from Explorer (its console exists for it alone), that console
// goes away before the window opens; started from cmd or PowerShell, the console stays theirs.
void soltar_consola_propia();
// Whether the console exists for this program alone (started from Explorer, not a terminal).
bool consola_propia();

}  // namespace velmora::ventana_windows
