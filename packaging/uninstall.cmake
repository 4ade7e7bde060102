# cmake -DRECORD=<build>/install_record.txt -P uninstall.cmake
#
# Removes what `cmake --install` put on this system from this build folder:
# the files it installed, then the folders it created, where they are
# empty.  Nothing else is touched: not files a package manager owns, not
# folders that held something before, not anything a package build staged.
if(NOT EXISTS "${RECORD}")
  message(STATUS "Nothing to uninstall: this build folder has installed nothing")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/paths.cmake)
ruvo_read_lines(lines "${RECORD}")
find_program(DPKG_QUERY dpkg-query)
set(dirs "")
set(kept "") # what is still there and the record must keep
foreach(line IN LISTS lines)
  if(line MATCHES "^file (.+)$")
    ruvo_path_decode(f "${CMAKE_MATCH_1}")
    if(NOT EXISTS "${f}" AND NOT IS_SYMLINK "${f}")
      continue()
    endif()
    # Installed over a package's file: the package owns it now.
    if(DPKG_QUERY)
      ruvo_path_pattern(pattern "${f}")
      execute_process(COMMAND "${DPKG_QUERY}" -S "${pattern}" RESULT_VARIABLE owned
                      OUTPUT_QUIET ERROR_QUIET)
      if(owned EQUAL 0)
        message(STATUS "Kept (a package owns it): ${f}")
        continue()
      endif()
    endif()
    file(REMOVE "${f}")
    if(EXISTS "${f}" OR IS_SYMLINK "${f}")
      message(STATUS "Could not remove: ${f}")
      list(APPEND kept "${line}")
    else()
      message(STATUS "Removed: ${f}")
    endif()
  elseif(line MATCHES "^dir (.+)$")
    list(APPEND dirs "${CMAKE_MATCH_1}")
  endif()
endforeach()
# Deepest first, so that a folder is empty once its own have gone.  Each
# is removed by rmdir(1), which removes a folder only while it is empty:
# whatever a user put there since keeps it, and nothing but the path's
# own characters reaches rmdir (no pattern, no shell).
list(SORT dirs)
list(REVERSE dirs)
foreach(entry IN LISTS dirs)
  ruvo_path_decode(d "${entry}")
  if(IS_DIRECTORY "${d}" AND NOT IS_SYMLINK "${d}")
    execute_process(COMMAND rmdir -- "${d}" OUTPUT_QUIET ERROR_QUIET)
    if(IS_DIRECTORY "${d}")
      list(APPEND kept "dir ${entry}")
    else()
      message(STATUS "Removed: ${d}/")
    endif()
  endif()
endforeach()
# A file that could not be removed (no rights to its folder, say) is an
# error, and stays in the record, so that a second try with the rights
# finishes the job.  Folders still there stay in it too, for that try.
list(FILTER kept INCLUDE REGEX "^file ")
if(kept STREQUAL "")
  file(REMOVE "${RECORD}")
  return()
endif()
foreach(line IN LISTS lines)
  if(line MATCHES "^dir (.+)$")
    ruvo_path_decode(d "${CMAKE_MATCH_1}")
    if(IS_DIRECTORY "${d}")
      list(APPEND kept "${line}")
    endif()
  endif()
endforeach()
list(JOIN kept "\n" text)
file(WRITE "${RECORD}" "${text}\n")
list(FILTER kept INCLUDE REGEX "^file ")
list(LENGTH kept n)
message(FATAL_ERROR "ruvo: ${n} installed files could not be removed (no rights?); they stay "
                    "in ${RECORD} for another try")
