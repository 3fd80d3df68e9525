# mingw-w64 cross toolchain for 32-bit Windows. The -posix compilers are the
# ones whose libstdc++ has std::mutex, which GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TACEMO_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TACEMO_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TACEMO_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TACEMO_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TACEMO_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
