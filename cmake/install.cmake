# What `cmake --install` puts (DESTDIR honoured) and what `cpack -G DEB`
# packs: both shared libraries with SONAME and version and their
# development links, the public header, b64tool, the error-text catalogue
# (common/CMakeLists.txt, at THKQ_CATALOGUE_DIR), a pkg-config file per
# library and the CMake package THKQ (imported targets THKQ::swkqsign and
# THKQ::hwkqsign).
include(CMakePackageConfigHelpers)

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

# The Debian package installs where the build looks (the catalogue's path
# is fixed at build time): configure with -DCMAKE_INSTALL_PREFIX=/usr for a
# system package.
set(CPACK_PACKAGE_NAME thkq)
set(CPACK_PACKAGE_VENDOR "THKQ project")
set(CPACK_PACKAGE_CONTACT "THKQ project <thkq@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "RA client of a certificate-authority service (libswkqsign, libhwkqsign)")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
