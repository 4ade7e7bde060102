# Run by `cmake --install` after everything is installed: adds the files
# it installed and the folders it created to the install record, which
# the uninstall target reads.  A staged install (DESTDIR set, as cpack
# does it) installs nothing on this system and is not recorded.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/paths.cmake)
set(lines "")
if(EXISTS "${ruvo_install_record}")
  ruvo_read_lines(lines "${ruvo_install_record}")
endif()
# The manifest is a list that CMake made, unencoded: encoded whole before
# it is split, so that a bracket in a path cannot join two entries.  (No
# path has ";": install-begin.cmake refuses such a prefix.)
ruvo_path_encode(manifest "${CMAKE_INSTALL_MANIFEST_FILES}")
foreach(f IN LISTS manifest)
  list(APPEND lines "file ${f}")
endforeach()
foreach(d IN LISTS ruvo_created_dirs)
  list(APPEND lines "dir ${d}")
endforeach()
list(REMOVE_DUPLICATES lines)
list(JOIN lines "\n" text)
file(WRITE "${ruvo_install_record}" "${text}\n")
