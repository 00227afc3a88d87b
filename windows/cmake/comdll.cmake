# Build rules of the cross project.

# thkq_idl(<idl> [NO_TYPELIB]) compiles an IDL file with widl into <name>.h,
# <name>_i.c (interface identifiers) and, unless NO_TYPELIB, <name>.tlb in
# the current binary folder, and sets <name>_IDL_OUTPUTS in the caller's scope.
function(thkq_idl idl)
  cmake_parse_arguments(ARG "NO_TYPELIB" "" "" ${ARGN})
  get_filename_component(name ${idl} NAME_WE)
  get_filename_component(src ${idl} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(outputs ${out}.h ${out}_i.c)
  set(typelib "")
  if(NOT ARG_NO_TYPELIB)
    list(APPEND outputs ${out}.tlb)
    set(typelib -t -T ${out}.tlb)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${THKQ_WIDL} -I${THKQ_WINE_IDL_DIR} -L${THKQ_STDOLE2_DIR}
            -h -H ${out}.h -u -U ${out}_i.c ${typelib} ${src}
    DEPENDS ${src}
    COMMENT "widl ${name}.idl"
    VERBATIM)
  set(${name}_IDL_OUTPUTS ${outputs} PARENT_SCOPE)
endfunction()

# thkq_windows_dll(<target> OUTPUT_NAME <name> DEF <def> RC <rc> [RC_DEPENDS ...]
#                  SOURCES ... LIBS ...) builds one DLL with its exports from
# the .def file and its resources from the .rc file.
function(thkq_windows_dll target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;DEF;RC" "RC_DEPENDS;SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES} ${ARG_RC} ${ARG_DEF})
  set_source_files_properties(${ARG_RC} PROPERTIES OBJECT_DEPENDS "${ARG_RC_DEPENDS}")
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${ARG_OUTPUT_NAME})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  # The .def names the exports undecorated; on i686 they are __stdcall.
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
  endif()
endfunction()
