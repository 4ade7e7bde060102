# Paths in CMake lists and in the install record, whatever their
# characters.  A CMake list splits at ";" except inside square brackets,
# and reads "\" as an escape, so a path with an unbalanced "[" (a folder
# named "tools[1") would swallow the entries after it; the install record
# is read line by line, so a path with a newline would become two.  Every
# path is therefore kept encoded while it is in a list or in the record:
# "%", "[", "]", "\" and the newline as %25, %5B, %5D, %5C and %0A.  It is
# decoded into a plain variable right before it is used.  A path with ";"
# cannot be told apart from two paths in a list: install-begin.cmake
# refuses such a prefix.

# Sets out to the encoded form of path.
function(ruvo_path_encode out path)
  string(REPLACE "%" "%25" path "${path}")
  string(REPLACE "[" "%5B" path "${path}")
  string(REPLACE "]" "%5D" path "${path}")
  string(REPLACE "\\" "%5C" path "${path}")
  string(REPLACE "\n" "%0A" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Sets out to the path that ruvo_path_encode encoded as encoded.
function(ruvo_path_decode out encoded)
  string(REPLACE "%0A" "\n" encoded "${encoded}")
  string(REPLACE "%5C" "\\" encoded "${encoded}")
  string(REPLACE "%5D" "]" encoded "${encoded}")
  string(REPLACE "%5B" "[" encoded "${encoded}")
  string(REPLACE "%25" "%" encoded "${encoded}")
  set(${out} "${encoded}" PARENT_SCOPE)
endfunction()

# Sets out to the lines of the file at path, as a list (the lines of an
# install record hold no character that a list would misread).
function(ruvo_read_lines out path)
  file(READ "${path}" text)
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Sets out to path as an fnmatch(3) pattern that matches path alone, for
# dpkg-query -S, which takes a pattern.
function(ruvo_path_pattern out path)
  string(REGEX REPLACE "([][*?\\\\])" "\\\\\\1" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Sets out to the lines of the text file at path, as a list whose entries
# are encoded (ruvo_line_decode gives each back): file(STRINGS) would cut
# a line at a byte outside ASCII, and a list would join lines at a
# bracket or split one at a ";".
function(ruvo_text_lines out path)
  file(READ "${path}" text)
  ruvo_path_encode(text "${text}") # each line end is now %0A
  string(REPLACE ";" "%3B" text "${text}")
  string(REGEX REPLACE "%0A$" "" text "${text}")
  string(REPLACE "%0A" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Sets out to a line of ruvo_text_lines as the file has it.
function(ruvo_line_decode out line)
  string(REPLACE "%3B" ";" line "${line}")
  ruvo_path_decode(line "${line}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()
