# Each tier includes only the tiers below it: a file of a tier that includes a header of a
# higher one does not build, and one that includes a lower one does. Run as
#   cmake -DCOMPILADOR=... -DRAICES=capa=dir|dir,capa=dir|... -DTRABAJO=dir -DFUENTES=dir -P capas.cmake
# with the include folders each tier's library compiles with. A quoted include that does not
# start at app/ ("../views/...") would be looked for beside the file, past its tier's root:
# the sources under FUENTES have none.

# tier, header it includes, whether it must build
set(casos
  "base|app/plataforma/archivo_io.hpp|no"
  "plataforma|app/models/registro.hpp|no"
  "plataforma|app/utf8.hpp|si"
  "models|app/controllers/fases.hpp|no"
  "models|app/plataforma/archivo_io.hpp|si"
  "controllers|app/views/resultados.hpp|no"
  "controllers|app/models/registro.hpp|si"
)

foreach(dato COMPILADOR RAICES TRABAJO FUENTES)
  if(NOT ${dato})
    message(FATAL_ERROR "capas.cmake needs -D${dato}=...")
  endif()
endforeach()
string(REPLACE "," ";" RAICES "${RAICES}")
foreach(raiz ${RAICES})
  string(REGEX MATCH "^([a-z]+)=(.*)$" _ "${raiz}")
  string(REPLACE "|" ";" dirs "${CMAKE_MATCH_2}")
  set(incluir_${CMAKE_MATCH_1})
  foreach(dir ${dirs})
    list(APPEND incluir_${CMAKE_MATCH_1} "-I${dir}")
  endforeach()
endforeach()

file(MAKE_DIRECTORY ${TRABAJO})
set(fallos 0)
foreach(caso ${casos})
  string(REPLACE "|" ";" caso "${caso}")
  list(GET caso 0 capa)
  list(GET caso 1 cabecera)
  list(GET caso 2 debe)
  if(NOT DEFINED incluir_${capa})
    message(SEND_ERROR "no include folders given for the tier ${capa}")
    math(EXPR fallos "${fallos} + 1")
    continue()
  endif()
  string(MAKE_C_IDENTIFIER "${capa}_${cabecera}" nombre)
  set(fuente ${TRABAJO}/${nombre}.cpp)
  file(WRITE ${fuente} "#include \"${cabecera}\"\n")
  execute_process(
    COMMAND ${COMPILADOR} -std=c++20 -fsyntax-only ${incluir_${capa}} ${fuente}
    RESULT_VARIABLE resultado OUTPUT_VARIABLE salida ERROR_VARIABLE salida)
  if(debe STREQUAL "si" AND NOT resultado EQUAL 0)
    message(SEND_ERROR "${capa} including ${cabecera} should build:\n${salida}")
    math(EXPR fallos "${fallos} + 1")
  elseif(debe STREQUAL "no")
    # It must fail because the header is out of reach, not for any other reason.
    string(REGEX MATCH "${cabecera}[^\n]*(No such file|not found)" falta "${salida}")
    if(resultado EQUAL 0 OR NOT falta)
      message(SEND_ERROR "${capa} including ${cabecera} should not find it:\n${salida}")
      math(EXPR fallos "${fallos} + 1")
    endif()
  endif()
endforeach()
file(GLOB_RECURSE fuentes ${FUENTES}/*.cpp ${FUENTES}/*.hpp ${FUENTES}/*.inc)
foreach(fuente ${fuentes})
  file(STRINGS ${fuente} relativas REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(linea ${relativas})
    if(NOT linea MATCHES "^[ \t]*#[ \t]*include[ \t]*\"app/")
      message(SEND_ERROR "${fuente}: an include that does not start at app/: ${linea}")
      math(EXPR fallos "${fallos} + 1")
    endif()
  endforeach()
endforeach()

if(fallos GREATER 0)
  message(FATAL_ERROR "tier checks that failed: ${fallos}")
endif()
