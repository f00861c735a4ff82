# Cross-building the macOS command line on Debian with Zig, which brings the macOS C library
# headers and libSystem's export lists and builds libc++ for the target itself. The caller
# (scripts/macos.sh) names the architecture and where Zig and the static OpenSSL are:
#   -DVELMORA_ZIG=/path/to/zig -DVELMORA_MACOS_ARQ=x86_64|aarch64 -DOPENSSL_ROOT_DIR=...
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20.0)  # Darwin 20: macOS 11
if(NOT VELMORA_MACOS_ARQ)
  set(VELMORA_MACOS_ARQ x86_64)
endif()
if(VELMORA_MACOS_ARQ STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR arm64)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
endif()
# Both reach the try_compile projects too, which build with this same file.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_ZIG VELMORA_MACOS_ARQ)

if(NOT VELMORA_ZIG)
  message(FATAL_ERROR "VELMORA_ZIG must name the zig program")
endif()
# Zig is called as "zig cc"/"zig c++": CMake wants one program per compiler, so small
# wrappers beside the build hold the subcommand and the target. The macOS floor is part of the
# target (11.0), which is how Zig picks the export lists the program links against.
set(_envolturas ${CMAKE_BINARY_DIR}/zig-envolturas)
file(MAKE_DIRECTORY ${_envolturas})
set(_objetivo "${VELMORA_MACOS_ARQ}-macos.11.0")
foreach(_par "cc;cc" "c++;c++" "ar;ar" "ranlib;ranlib")
  list(GET _par 0 _nombre)
  list(GET _par 1 _orden)
  if(_orden STREQUAL "cc" OR _orden STREQUAL "c++")
    set(_linea "exec '${VELMORA_ZIG}' ${_orden} -target ${_objetivo} \"$@\"")
  else()
    set(_linea "exec '${VELMORA_ZIG}' ${_orden} \"$@\"")
  endif()
  file(WRITE ${_envolturas}/zig-${_nombre} "#!/bin/sh\n${_linea}\n")
  file(CHMOD ${_envolturas}/zig-${_nombre} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_C_COMPILER ${_envolturas}/zig-cc)
set(CMAKE_CXX_COMPILER ${_envolturas}/zig-c++)
set(CMAKE_AR ${_envolturas}/zig-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${_envolturas}/zig-ranlib CACHE FILEPATH "" FORCE)

# No SDK to look for: Zig's own headers stand for it.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)

set(CMAKE_FIND_ROOT_PATH ${OPENSSL_ROOT_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS TRUE)
