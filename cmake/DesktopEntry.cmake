# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

# Writes the menu entry at install time, its Exec the installed launcher's absolute path. The
# install rule that includes this sets rallo_entry (the entry's source), rallo_launcher (the
# launcher's place under the prefix), rallo_applications (the entry's) and rallo_staging (a
# folder of the build's own).

# The prefix given at install time may be relative (cmake --install --prefix); cmake installs
# under the working directory then, and a menu has no working directory of its own. DESTDIR
# is no part of it: the entry names where the launcher runs from, not where it was staged.
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE rallo_prefix)
cmake_path(APPEND rallo_prefix "${rallo_launcher}" OUTPUT_VARIABLE rallo_argument)

# The path as one argument of Exec, quoted as GLib and the other menus read a desktop file: a
# literal % doubled; an argument with a reserved character in double quotes, with ", `, $ and \
# escaped by a backslash; then the escapes of every string value, under which each backslash is
# doubled again.
string(REPLACE "%" "%%" rallo_argument "${rallo_argument}")
if(rallo_argument MATCHES "[ \t\n\"'\\<>~|&;$*?#()`]")
  foreach(reserved "\\" "\"" "`" "$")
    string(REPLACE "${reserved}" "\\${reserved}" rallo_argument "${rallo_argument}")
  endforeach()
  set(rallo_argument "\"${rallo_argument}\"")
endif()
string(REPLACE "\\" "\\\\" rallo_argument "${rallo_argument}")
string(REPLACE "\n" "\\n" rallo_argument "${rallo_argument}")
string(REPLACE "\t" "\\t" rallo_argument "${rallo_argument}")
string(REPLACE "\r" "\\r" rallo_argument "${rallo_argument}")

file(READ "${rallo_entry}" rallo_text)
string(REPLACE "\nExec=rallo\n" "\nExec=${rallo_argument}\n" rallo_written "${rallo_text}")
if(rallo_written STREQUAL rallo_text)
  message(FATAL_ERROR "${rallo_entry} has no line Exec=rallo to write the launcher's path into")
endif()
# Staged in a folder of the prefix's own, so that installs into several prefixes at once (the
# install tests make them) never copy each other's entry.
string(MD5 rallo_stage "${rallo_prefix}")
set(rallo_stage "${rallo_staging}/${rallo_stage}/org.rallo.Rallo.desktop")
file(WRITE "${rallo_stage}" "${rallo_written}")
file(INSTALL "${rallo_stage}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${rallo_applications}")
