# What `cmake --install` puts (DESTDIR honoured) and the Debian package
# holds (cmake/package.cmake): both shared libraries with SONAME and version
# and their development links, the public header, b64tool and its manual
# page, the error-text catalogue (common/CMakeLists.txt, at
# THKQ_CATALOGUE_DIR), a pkg-config file per library and the CMake package
# THKQ (imported targets THKQ::swkqsign and THKQ::hwkqsign).
include(CMakePackageConfigHelpers)

# thkq_gzip(source output): output is source compressed with gzip -9n, made
# again when the source changes.
function(thkq_gzip source output)
  get_filename_component(dir ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND gzip -9n -c ${source} OUTPUT_FILE ${output} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${rc}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

set(THKQ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/THKQ)
set_target_properties(swkqsign hwkqsign PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
foreach(lib swkqsign hwkqsign)
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
# The header's THKQ_SetPassword takes the password in the key-file build.
target_compile_definitions(swkqsign INTERFACE $<INSTALL_INTERFACE:THKQ_SOFTWARE_KEY=1>)

install(TARGETS swkqsign hwkqsign EXPORT THKQTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS b64tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Manual pages go compressed (gzip -9n: no name or time stamp in the file).
thkq_gzip(${THKQ_ROOT}/cmake/package/b64tool.1 ${CMAKE_BINARY_DIR}/man/b64tool.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/man/b64tool.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${THKQ_ROOT}/include/thkq.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT THKQTargets NAMESPACE THKQ:: DESTINATION ${THKQ_CMAKE_DIR})
configure_package_config_file(${THKQ_ROOT}/cmake/THKQConfig.cmake.in
  ${CMAKE_BINARY_DIR}/THKQConfig.cmake INSTALL_DESTINATION ${THKQ_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/THKQConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/THKQConfig.cmake ${CMAKE_BINARY_DIR}/THKQConfigVersion.cmake
  DESTINATION ${THKQ_CMAKE_DIR})

foreach(kind sw hw)
  set(THKQ_PC_LIB ${kind}kqsign)
  if(kind STREQUAL sw)
    set(THKQ_PC_KEY "the RA key in a password-protected key file")
    set(THKQ_PC_CFLAGS " -DTHKQ_SOFTWARE_KEY=1")
  else()
    set(THKQ_PC_KEY "the RA key in an HSM over PKCS#11")
    set(THKQ_PC_CFLAGS "")
  endif()
  configure_file(${THKQ_ROOT}/cmake/thkq.pc.in ${CMAKE_BINARY_DIR}/${THKQ_PC_LIB}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${THKQ_PC_LIB}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
