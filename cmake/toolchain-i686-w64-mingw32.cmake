# Cross build for 32-bit Windows with Debian's mingw-w64. The -posix compiler
# variant carries the winpthreads-based std::thread and std::mutex that
# GoogleTest and the test helpers use. Test programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(FX_MINGW_TRIPLE i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${FX_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${FX_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${FX_MINGW_TRIPLE}-windres)
find_program(CMAKE_DLLTOOL NAMES ${FX_MINGW_TRIPLE}-dlltool)
find_program(CMAKE_OBJDUMP NAMES ${FX_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${FX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine through cmake/wine-run.sh: headless, quiet, in
# $WINEPREFIX or else ~/.wine-fx (never the user's own ~/.wine).
find_program(FX_WINE NAMES wine)
if(FX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
endif()
