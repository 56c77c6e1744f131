# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

# Included by the install rules, at install time: the prefix given then (cmake --install
# --prefix), which may differ from the one given at configure time, and the installed folders
# under it.
#
# rallo_prefix: the prefix as an absolute path. It may be given relative to the folder of the
# install (the current source folder, at install time), where cmake installs then; a menu has
# no working directory of its own. DESTDIR is no part of it: the launcher and the menu entry
# name where the game runs from, not where it was staged.
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE rallo_prefix)
# cmake takes a backslash in a destination for a folder separator: it would install part of the
# game under another folder and then stop. Say so before the first file is installed.
if("$ENV{DESTDIR}${rallo_prefix}" MATCHES "\\\\")
  message(FATAL_ERROR "Rallo cannot be installed into \"$ENV{DESTDIR}${rallo_prefix}\": CMake "
    "reads a backslash in a path as a folder separator. Choose a prefix without one.")
endif()

# The absolute path of an installed folder: rallo_installed(VAR DIR), where DIR is relative to
# the prefix, as GNUInstallDirs gives it by default, or absolute (a packager's
# -DCMAKE_INSTALL_LIBEXECDIR=/usr/libexec), which no prefix moves: appended, it replaces it.
function(rallo_installed var dir)
  cmake_path(APPEND rallo_prefix "${dir}" OUTPUT_VARIABLE path)
  cmake_path(NORMAL_PATH path)
  string(REGEX REPLACE "(.)/+$" "\\1" path "${path}")
  set(${var} "${path}" PARENT_SCOPE)
endfunction()

# Makes each installed folder given (as rallo_installed takes them) that does not exist yet, and
# those above it up to the first that exists, with the mode 0755 whatever the umask. A path is
# never a list here: a prefix may hold a semicolon.
function(rallo_make_folder path)
  if(IS_DIRECTORY "$ENV{DESTDIR}${path}")
    return()
  endif()
  cmake_path(GET path PARENT_PATH parent)
  if(NOT parent STREQUAL path)
    rallo_make_folder("${parent}")
  endif()
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${path}")
  file(CHMOD "$ENV{DESTDIR}${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
function(rallo_make_folders)
  foreach(dir IN LISTS ARGN)
    rallo_installed(path "${dir}")
    rallo_make_folder("${path}")
  endforeach()
endfunction()

# Installs a file that the install wrote (STAGED) into the installed folder DIR, under the
# permissions given: rallo_install_written(STAGED DIR PERMISSION...). cmake copies a file only
# when its time stamp differs, to the second, from the one installed: a file written for another
# prefix within the same second would leave the old one in place. One that differs goes first.
function(rallo_install_written staged dir)
  cmake_path(GET staged FILENAME name)
  set(installed "$ENV{DESTDIR}${dir}/${name}")
  if(EXISTS "${installed}")
    file(SHA256 "${staged}" new)
    file(SHA256 "${installed}" old)
    if(NOT new STREQUAL old)
      file(REMOVE "${installed}")
    endif()
  endif()
  file(INSTALL "${staged}" DESTINATION "${dir}" PERMISSIONS ${ARGN})
  # file(INSTALL) lists the file in this function's copy of the list of installed files, which
  # cmake writes to install_manifest.txt (the README's uninstall reads it).
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
