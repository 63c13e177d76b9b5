# What both MinGW-w64 cross builds share; the toolchain files set the triple first.
set(CMAKE_SYSTEM_NAME Windows)

# Debian ships two thread models; the win32 one needs no winpthread DLL or
# static copy of it, and the program has one thread. Fall back to the plain name.
find_program(CMAKE_CXX_COMPILER NAMES ${VRISK_MINGW_TRIPLE}-g++-win32 ${VRISK_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${VRISK_MINGW_TRIPLE}-gcc-win32 ${VRISK_MINGW_TRIPLE}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${VRISK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VRISK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# One self-contained .exe: the C and C++ runtimes linked in, so it needs no DLL
# beyond Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
