# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# The Debian package installs under /usr, and the libraries look for their
# catalogue under the prefix the tree was configured with: a package from a
# tree configured for another prefix would install outside /usr or miss its
# catalogue, so cpack stops instead.
if(NOT (CPACK_THKQ_BUILD_PREFIX STREQUAL "/usr" AND CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr"))
  message(FATAL_ERROR
    "The Debian package installs under /usr and is built from a tree configured with "
    "-DCMAKE_INSTALL_PREFIX=/usr; this one is configured for ${CPACK_THKQ_BUILD_PREFIX}"
    " (README.md, \"Debian package\").")
endif()

# Its copyright file and changelog (install component debian).
list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${CPACK_THKQ_DEBIAN_DOCUMENTS})
