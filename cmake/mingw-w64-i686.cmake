# Cross build for 32-bit Windows with Debian's mingw-w64 (the POSIX thread model, which the
# standard library's threads and mutexes need). The C and C++ runtimes are linked statically, so
# the DLLs and programs need nothing beside the system's own libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VEX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VEX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VEX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VEX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
