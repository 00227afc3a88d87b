# Cross build with mingw-w64 for 64-bit Windows.
set(THKQ_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
