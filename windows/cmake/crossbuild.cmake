# Included from the main tree: builds the Windows components with mingw-w64,
# one external project per architecture, when the cross tools are installed.
# Without them the native build goes on and the windows tests report the gap
# (a failure with CI=true).
include(ExternalProject)

# A configuration that leaves them out (the sanitizer build of the tests:
# the DLLs are the same mingw-w64 build in every configuration) registers
# no wine suites either.
option(THKQ_WINDOWS "Cross-build the Windows components and run their wine tests" ON)
if(NOT THKQ_WINDOWS)
  foreach(arch x86_64 i686)
    set(THKQ_WINDOWS_BIN_${arch} "" CACHE INTERNAL "")
  endforeach()
  return()
endif()

find_path(THKQ_WINE_IDL_DIR oaidl.idl PATHS /usr/include/wine/wine/windows NO_DEFAULT_PATH)
# widl resolves importlib("stdole2.tlb") from here; the type references it
# carries are the same for both architectures.
find_path(THKQ_STDOLE2_DIR stdole2.tlb
  PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/i386-linux-gnu/wine/i386-windows
  NO_DEFAULT_PATH)

foreach(arch x86_64 i686)
  set(triple ${arch}-w64-mingw32)
  find_program(THKQ_MINGW_CXX_${arch} ${triple}-g++)
  find_program(THKQ_WIDL_${arch} ${triple}-widl)
  set(bin "")
  if(THKQ_MINGW_CXX_${arch} AND THKQ_WIDL_${arch} AND THKQ_WINE_IDL_DIR AND THKQ_STDOLE2_DIR)
    set(tests "")
    # Test programs run under 64-bit wine only.
    if(THKQ_TESTS AND arch STREQUAL "x86_64")
      set(tests ${THKQ_ROOT}/tests/windows/programs)
    endif()
    ExternalProject_Add(windows_${arch}
      SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}
      BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/${arch}
      CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_SOURCE_DIR}/cmake/mingw-${arch}.cmake
        -DCMAKE_BUILD_TYPE=Release
        -DTHKQ_WINE_IDL_DIR=${THKQ_WINE_IDL_DIR}
        -DTHKQ_STDOLE2_DIR=${THKQ_STDOLE2_DIR}
        -DTHKQ_WINDOWS_TESTS=${tests}
      BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j 3
      BUILD_ALWAYS ON
      INSTALL_COMMAND "")
    set(bin ${CMAKE_CURRENT_BINARY_DIR}/${arch}/bin)
  else()
    message(STATUS "Windows components (${arch}): mingw-w64 or wine IDL files missing, not built")
  endif()
  # Where the DLLs and test programs land; empty when not built.
  set(THKQ_WINDOWS_BIN_${arch} "${bin}" CACHE INTERNAL "")
endforeach()
