# The Debian package: `cpack -G DEB` in a tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr (cmake/package/generators.cmake stops it in
# any other: the libraries look for their catalogue under the prefix they
# were built for). It holds what `cmake --install` puts (cmake/install.cmake),
# stripped, under /usr, and the copyright file and Debian changelog in
# /usr/share/doc/thkq; it lists as its own only the folders that are its
# alone (cmake/package/debfolders.cmake), has dpkg renew the loader cache
# through the ldconfig trigger, and carries shlibs for packages built
# against the libraries.
set(THKQ_PACKAGE_FILES ${THKQ_ROOT}/cmake/package)
set(THKQ_PACKAGE_MAINTAINER "THKQ maintainers <maintainers@thkq.org>"
    CACHE STRING "Maintainer field of the Debian package")

# The Debian package's own documents, installed by cpack -G DEB only
# (component debian).
thkq_gzip(${THKQ_PACKAGE_FILES}/changelog ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz)
install(FILES ${THKQ_PACKAGE_FILES}/copyright ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS ${CMAKE_BINARY_DIR} ${PROJECT_NAME} ALL /)
set(CPACK_THKQ_DEBIAN_DOCUMENTS ${CMAKE_BINARY_DIR} ${PROJECT_NAME} debian /)

set(CPACK_PACKAGE_NAME thkq)
set(CPACK_PACKAGE_VENDOR "THKQ project")
set(CPACK_PACKAGE_CONTACT ${THKQ_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "RA client libraries of a certificate-authority service")
set(CPACK_PACKAGE_DESCRIPTION
"A registration authority (RA) application links one of two shared
libraries and calls their THKQ_ C functions to build signed and encrypted
certificate-management requests (enrollment, get certificate, get CRL,
revocation, pass-through), post them to the CA over HTTP, verify and
decrypt the CA's answers and take the issued certificates apart into
name/value text pairs.

libswkqsign keeps the RA key in a password-protected key file, libhwkqsign
in a hardware security module used over PKCS#11. The package also holds
the header thkq.h, pkg-config files and the CMake package THKQ for building
against them, the libraries' error-text catalogue, and b64tool, a Base64
decoding filter.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

# Version <project version>-<release> (the release counts packagings of one
# version); the architecture is dpkg's (dpkg --print-architecture).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${THKQ_PACKAGE_FILES}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# For the scripts cpack runs.
set(CPACK_THKQ_BUILD_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_THKQ_OWN_FOLDERS
    ${CMAKE_INSTALL_FULL_DATADIR}/thkq ${CMAKE_INSTALL_FULL_DOCDIR}
    ${CMAKE_INSTALL_PREFIX}/${THKQ_CMAKE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${THKQ_PACKAGE_FILES}/generators.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${THKQ_PACKAGE_FILES}/debfolders.cmake)
include(CPack)
