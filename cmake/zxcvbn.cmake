# The password-strength estimator, zxcvbn-c. On Linux, Debian's own library (libzxcvbn-dev),
# dictionaries built in. Where Debian has no build of it for the target (Windows, macOS), the
# caller gives its Debian source, unpacked, in VELMORA_ZXCVBN_FUENTE, and the folder that holds
# the dictionary header generated from it (dict-src.h, made by the source's own dictgen on the
# building machine) in VELMORA_ZXCVBN_DICCIONARIO; the library is then built into the program.
# Without either, the program is built without an estimate, and shows none.
set(VELMORA_ZXCVBN_FUENTE "" CACHE PATH "Debian's zxcvbn-c source, unpacked (Windows, macOS)")
set(VELMORA_ZXCVBN_DICCIONARIO "" CACHE PATH "The folder of the dict-src.h generated from it")

if(VELMORA_ZXCVBN_FUENTE)
  # Compiled as C++, which its sources are written to allow (upstream tests both), so that the
  # build needs no C compiler of its own for the target.
  add_library(velmora_zxcvbn STATIC ${VELMORA_ZXCVBN_FUENTE}/zxcvbn.c)
  set_source_files_properties(${VELMORA_ZXCVBN_FUENTE}/zxcvbn.c PROPERTIES LANGUAGE CXX)
  target_include_directories(velmora_zxcvbn PUBLIC ${VELMORA_ZXCVBN_FUENTE}
                             PRIVATE ${VELMORA_ZXCVBN_DICCIONARIO})
  # Its own code, not ours: its warnings are not this build's to fix.
  target_compile_options(velmora_zxcvbn PRIVATE -w)
  set(VELMORA_CON_ZXCVBN ON)
else()
  find_path(ZXCVBN_INCLUDE_DIR zxcvbn.h)
  find_library(ZXCVBN_LIBRARY NAMES zxcvbn)
  if(ZXCVBN_INCLUDE_DIR AND ZXCVBN_LIBRARY)
    add_library(velmora_zxcvbn INTERFACE)
    target_include_directories(velmora_zxcvbn INTERFACE ${ZXCVBN_INCLUDE_DIR})
    target_link_libraries(velmora_zxcvbn INTERFACE ${ZXCVBN_LIBRARY})
    set(VELMORA_CON_ZXCVBN ON)
  else()
    message(STATUS "zxcvbn-c not found: the program gives no password-strength estimate")
    set(VELMORA_CON_ZXCVBN OFF)
  endif()
endif()
