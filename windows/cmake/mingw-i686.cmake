# Cross build with mingw-w64 for 32-bit Windows (built and linked only: these
# machines cannot run 32-bit programs).
set(THKQ_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
