# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-building for 64-bit Windows from Debian with mingw-w64; used both for
# the static Qt (scripts/build-qt-mingw.sh) and for the program itself:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH=<Qt prefix> ...

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_kadanso_triple x86_64-w64-mingw32)
# The -posix flavour: the -win32 one has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${_kadanso_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kadanso_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_kadanso_triple}-windres)

# Look for headers, libraries and packages only in the mingw sysroot and in the
# prefixes we are given (the static Qt), never among the build machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${_kadanso_triple})
foreach(_kadanso_prefix IN LISTS CMAKE_PREFIX_PATH)
    list(APPEND CMAKE_FIND_ROOT_PATH "${_kadanso_prefix}")
endforeach()
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config would otherwise report the build machine's Linux libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${_kadanso_triple}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# One self-contained .exe: libstdc++, libgcc and winpthread linked in, so no
# mingw DLLs have to be shipped next to it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
