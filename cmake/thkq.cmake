# Shared build rules.

set(THKQ_ROOT ${CMAKE_SOURCE_DIR})
set(THKQ_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
# GCC 12 at -O3 (Release) raises these four inside the standard library's
# own headers, on copies into vectors and strings whose sizes it cannot
# follow (known false positives of that release): they stay warnings, every
# other diagnostic stops the build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
  list(APPEND THKQ_WARNINGS -Wno-error=stringop-overflow -Wno-error=stringop-overread
       -Wno-error=restrict -Wno-error=free-nonheap-object)
endif()

# Test programs' own code compiles at -Og (a later -O wins): it only drives
# the code under test, which keeps the build type's optimisation, and a test
# file then compiles in a third of the time.
set(THKQ_TEST_OPTIONS -Og)

# THKQ_SANITIZE=ON: AddressSanitizer and UBSan (the CI's second build);
# THKQ_SANITIZE=thread: ThreadSanitizer, for the tests that run threads.
if(THKQ_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # GCC 12 with -fsanitize=thread sees out-of-bounds copies in the standard
  # library's vector inserts that cannot happen: a warning there, not an error.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND THKQ_WARNINGS -Wno-error=array-bounds)
  endif()
elseif(THKQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(THKQ_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Installation folders (GNUInstallDirs). The error-text catalogue goes to
# THKQ_CATALOGUE_DIR under the prefix; the library looks for it there when
# ORMSINSTALL is not set.
include(GNUInstallDirs)
set(THKQ_CATALOGUE_DIR ${CMAKE_INSTALL_DATADIR}/thkq/locale)
set(THKQ_CATALOGUE_PATH ${CMAKE_INSTALL_FULL_DATADIR}/thkq/locale/errmsg.cat)

# Build-time settings: values that must not be written into the sources.
set(THKQ_SENDMAIL_PATH "/usr/lib/sendmail" CACHE STRING "sendmail program used for mailing log lines")
# Largest HTTP answer the transport takes, header block included: a peer
# cannot make the library hold more than this.
set(THKQ_MAX_ANSWER 67108864 CACHE STRING "largest HTTP answer in bytes (1 to 4294967294)")
if(NOT THKQ_MAX_ANSWER MATCHES "^[1-9][0-9]*$" OR THKQ_MAX_ANSWER GREATER 4294967294)
  message(FATAL_ERROR "THKQ_MAX_ANSWER must be a number of bytes from 1 to 4294967294")
endif()
# Configuration-value cipher (config/thkqutil): key block A, default seed B
# (30 bytes each, hex) and the fill byte of a short seed file. The values
# committed here are test values: a deployment sets its own, the same for
# the program that writes protected values and the library that reads them.
set(THKQ_CFG_KEY_A "1793C9ABF3DAD383F8DC7D07CF79628D57C98B72D4932CC1BF2C5CF7ECB7"
    CACHE STRING "configuration-value cipher: key block A (30 bytes, hex)")
set(THKQ_CFG_SEED_B "6758F55F7BBBF5C20627B69F56C18E07D1E8C956D4B4793F96D22131A013"
    CACHE STRING "configuration-value cipher: default seed B (30 bytes, hex)")
set(THKQ_CFG_FILL "5A" CACHE STRING "configuration-value cipher: fill byte of a short seed file (hex)")
set(THKQ_CFG_DEFINES
    THKQ_CFG_KEY_A="${THKQ_CFG_KEY_A}" THKQ_CFG_SEED_B="${THKQ_CFG_SEED_B}" THKQ_CFG_FILL="${THKQ_CFG_FILL}")

# thkq_library(name [FOLDERS sub ...]) builds a static library from every
# source file beside the calling CMakeLists.txt, or in the sub-folders named
# (headers sit beside their sources). A named sub-folder without sources is
# an error.
function(thkq_library name)
  cmake_parse_arguments(ARG "" "" "FOLDERS" ${ARGN})
  if(NOT ARG_FOLDERS)
    file(GLOB srcs CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  foreach(sub ${ARG_FOLDERS})
    file(GLOB sub_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.c)
    if(NOT sub_srcs)
      message(FATAL_ERROR "${name}: folder ${sub} holds no sources")
    endif()
    list(APPEND srcs ${sub_srcs})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${THKQ_ROOT})
  target_compile_options(${name} PRIVATE ${THKQ_WARNINGS})
endfunction()

# thkq_c_program(target): a C program that links one of the shared
# libraries. The libraries are C++; built with a sanitizer they call the C++
# parts of its run-time, which clang adds only when the C++ driver links, so
# such a program links as C++ in a sanitizer build (it is still compiled as C).
function(thkq_c_program target)
  get_property(link_opts DIRECTORY ${THKQ_ROOT} PROPERTY LINK_OPTIONS)
  if(link_opts MATCHES "-fsanitize=")
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  endif()
endfunction()

# thkq_whole_test(exe label [NAME name] [ENVIRONMENT ...] [FILTER pattern])
# registers the GoogleTest program once more as one test that runs all its
# cases in one process (labels `whole` and the label): ctest runs every case
# in a process of its own, and what one case leaves behind (process-wide
# caches, once-per-process state, files) must not break another. Given a
# high cost so that ctest -j starts these long runs first.
function(thkq_whole_test exe label)
  cmake_parse_arguments(ARG "" "NAME;FILTER" "ENVIRONMENT" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${exe}.whole)
  endif()
  set(args)
  if(ARG_FILTER)
    set(args --gtest_filter=${ARG_FILTER})
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${exe} ${args}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${label};whole" TIMEOUT 1500 COST 10000)
  if(ARG_ENVIRONMENT)
    set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

# thkq_test_suite(label LIBS ...) builds one GoogleTest program from every
# *_test.cpp beside the calling CMakeLists.txt and registers its tests under
# the label, each case alone and the program whole (thkq_whole_test).
function(thkq_test_suite label)
  cmake_parse_arguments(ARG "" "" "LIBS;ENVIRONMENT" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  set(exe ${label}_tests)
  add_executable(${exe} ${srcs})
  target_include_directories(${exe} PRIVATE ${THKQ_ROOT})
  target_compile_options(${exe} PRIVATE ${THKQ_WARNINGS} ${THKQ_TEST_OPTIONS})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} thkq_testsupport GTest::gmock GTest::gtest_main)
  if(TARGET fixtures)
    add_dependencies(${exe} fixtures)
  endif()
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${label} ENVIRONMENT "${ARG_ENVIRONMENT}")
  thkq_whole_test(${exe} ${label} ENVIRONMENT ${ARG_ENVIRONMENT})
endfunction()
