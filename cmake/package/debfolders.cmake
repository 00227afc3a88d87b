# Run by cpack once it has made the Debian package (CPACK_POST_BUILD_SCRIPTS).
#
# dpkg takes every folder in a package's data as the package's own and, when
# the package is removed, deletes each one that is then empty and that no
# other package lists, whether or not it was there before the package came
# (an empty /usr/local/include, say). CPack puts every parent folder in the
# data (./usr/, ./usr/lib/ ...), so here the data keep only the package's own
# folders: CPACK_THKQ_OWN_FOLDERS and what lies beneath them. dpkg does not
# make a missing parent folder itself, so a preinst makes the shared folders
# that are missing; they are in no file list, so removal leaves them.
#
# CPack also writes a postinst and a postrm that only call ldconfig, for
# libraries under /usr/lib; the package's ldconfig trigger does that, so
# those two go.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# CPack's scripts for libraries under /usr/lib, word for word.
set(ldconfig_postinst "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(ldconfig_postrm "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")

# True when path (no trailing slash) is an own folder or beneath one.
function(thkq_own_folder path result)
  set(own FALSE)
  foreach(dir IN LISTS CPACK_THKQ_OWN_FOLDERS)
    string(FIND "${path}/" "${dir}/" at)
    if(at EQUAL 0)
      set(own TRUE)
    endif()
  endforeach()
  set(${result} ${own} PARENT_SCOPE)
endfunction()

# tar_create(name folder list): name.tar of folder's entries named in list,
# in that order, owned by root.
function(tar_create name folder list)
  execute_process(COMMAND tar -cf ${name}.tar --format=gnu --no-recursion --owner=root:0
                          --group=root:0 -C ${folder} --verbatim-files-from -T ${list}
                  WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(work ${deb}.parts)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work}/control ${work}/data)

  execute_process(COMMAND ar t ${deb} OUTPUT_VARIABLE members COMMAND_ERROR_IS_FATAL ANY)
  if(NOT members STREQUAL "debian-binary\ncontrol.tar.gz\ndata.tar.gz\n")
    message(FATAL_ERROR "${deb}: members ${members}, expected gzip-compressed control and data")
  endif()
  execute_process(COMMAND ar x ${deb} WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
  foreach(part control data)
    execute_process(COMMAND tar -xpzf ${part}.tar.gz -C ${part} WORKING_DIRECTORY ${work}
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND tar -tzf ${part}.tar.gz WORKING_DIRECTORY ${work}
                    OUTPUT_VARIABLE ${part}_entries COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${work}/${part}.tar.gz)
  endforeach()

  # The data again, without the folders (tar names them with a trailing
  # slash) that are not the package's own.
  string(REGEX REPLACE "\n$" "" data_entries "${data_entries}")
  string(REPLACE "\n" ";" data_entries "${data_entries}")
  set(kept "")
  set(shared_folders "")
  foreach(entry IN LISTS data_entries)
    set(own TRUE)
    if(entry MATCHES "/$")
      string(REGEX REPLACE "^\\.?/*(.*[^/])?/+$" "/\\1" path "${entry}")
      thkq_own_folder("${path}" own)
      if(NOT own AND NOT path STREQUAL "/")
        list(APPEND shared_folders "${path}")
      endif()
    endif()
    if(own)
      string(APPEND kept "${entry}\n")
    endif()
  endforeach()
  file(WRITE ${work}/data.list "${kept}")
  tar_create(data data data.list)

  # mkdir -p of the deepest shared folders makes the others too.
  set(deepest "")
  foreach(folder IN LISTS shared_folders)
    set(parent TRUE)
    foreach(other IN LISTS shared_folders)
      string(FIND "${other}" "${folder}/" at)
      if(at EQUAL 0)
        set(parent FALSE)
      endif()
    endforeach()
    if(parent)
      string(APPEND deepest " \\\n    \"$DPKG_ROOT${folder}\"")
    endif()
  endforeach()

  foreach(script postinst postrm)
    if(EXISTS ${work}/control/${script})
      file(READ ${work}/control/${script} text)
      if(text STREQUAL "${ldconfig_${script}}")
        file(REMOVE ${work}/control/${script})
      endif()
    endif()
  endforeach()
  if(deepest)
    if(EXISTS ${work}/control/preinst)
      message(FATAL_ERROR "${deb}: a preinst of its own; the shared folders' one would replace it")
    endif()
    file(WRITE ${work}/control/preinst
"#!/bin/sh
# Makes the folders this package's files go in that it does not own. They
# are not in its file list, so dpkg leaves them when the package goes.
set -e
if [ \"$1\" = install ] || [ \"$1\" = upgrade ]; then
  mkdir -p${deepest}
fi
")
    file(CHMOD ${work}/control/preinst PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  file(GLOB control_files RELATIVE ${work}/control ${work}/control/*)
  list(SORT control_files)
  list(TRANSFORM control_files PREPEND "./")
  list(JOIN control_files "\n" control_list)
  file(WRITE ${work}/control.list "${control_list}\n")
  tar_create(control control control.list)

  execute_process(COMMAND gzip -9n control.tar data.tar WORKING_DIRECTORY ${work}
                  COMMAND_ERROR_IS_FATAL ANY)
  # The members in the order dpkg requires.
  execute_process(COMMAND ar rcD package.deb debian-binary control.tar.gz data.tar.gz
                  WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME ${work}/package.deb ${deb})
  file(REMOVE_RECURSE ${work})
endforeach()
