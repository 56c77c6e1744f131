# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

# Writes the menu entry at install time, its Exec the installed launcher's absolute path, and
# installs it. The install rule that includes this sets rallo_entry (the entry's source) and
# what cmake/Install.cmake's rallo_install_code sets, InstallPrefix.cmake included.

# Sets VAR to why TEXT cannot be a desktop entry's value, or to nothing: a value is UTF-8, and
# holds no control character but the tab, newline and carriage return that it writes as
# escapes. GLib refuses to load a file that is not UTF-8; desktop-file-validate refuses the
# control characters.
function(rallo_entry_value_fault var text)
  set(${var} "" PARENT_SCOPE)
  string(HEX "${text}" hex)
  string(LENGTH "${hex}" length)
  # How many continuation bytes the character read needs yet, and the range of the next one.
  set(needed 0)
  set(low 128)
  set(high 191)
  set(i 0)
  while(i LESS length)
    string(SUBSTRING "${hex}" ${i} 2 digits)
    math(EXPR byte "0x${digits}")
    math(EXPR i "${i} + 2")
    if(needed GREATER 0)
      if(byte LESS low OR byte GREATER high)
        set(${var} "is not UTF-8" PARENT_SCOPE)
        return()
      endif()
      math(EXPR needed "${needed} - 1")
      set(low 128)
      set(high 191)
    elseif(byte EQUAL 127 OR (byte LESS 32 AND NOT byte EQUAL 9 AND NOT byte EQUAL 10
                             AND NOT byte EQUAL 13))
      string(TOUPPER "${digits}" digits)
      set(${var} "holds the control character 0x${digits}" PARENT_SCOPE)
      return()
    elseif(byte GREATER_EQUAL 194 AND byte LESS_EQUAL 223)
      set(needed 1)
    elseif(byte GREATER_EQUAL 224 AND byte LESS_EQUAL 239)
      set(needed 2)
      # No overlong form (E0 80..9F) and no UTF-16 surrogate (ED A0..BF).
      if(byte EQUAL 224)
        set(low 160)
      elseif(byte EQUAL 237)
        set(high 159)
      endif()
    elseif(byte GREATER_EQUAL 240 AND byte LESS_EQUAL 244)
      set(needed 3)
      # No overlong form (F0 80..8F) and nothing past U+10FFFF (F4 90..).
      if(byte EQUAL 240)
        set(low 144)
      elseif(byte EQUAL 244)
        set(high 143)
      endif()
    elseif(byte GREATER 127)
      set(${var} "is not UTF-8" PARENT_SCOPE)
      return()
    endif()
  endwhile()
  if(needed GREATER 0)
    set(${var} "is not UTF-8" PARENT_SCOPE)
  endif()
endfunction()

# Sets VAR to TEXT as one argument of Exec, quoted as the desktop entry format, GLib and the
# other menus read it: a literal % doubled; an argument with a reserved character in double
# quotes, with ", `, $ and \ escaped by a backslash.
function(rallo_exec_argument var text)
  string(REPLACE "%" "%%" text "${text}")
  if(text MATCHES "[ \t\n\"'\\<>~|&;$*?#()`]")
    foreach(reserved "\\" "\"" "`" "$")
      string(REPLACE "${reserved}" "\\${reserved}" text "${text}")
    endforeach()
    set(text "\"${text}\"")
  endif()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

rallo_installed(rallo_bin "${rallo_launcher_dir}")
rallo_installed(rallo_applications "${rallo_applications_dir}")
set(rallo_launcher "${rallo_bin}/rallo")
rallo_entry_value_fault(rallo_fault "${rallo_launcher}")
if(rallo_fault)
  message(WARNING "No menu entry is installed: the launcher's path, ${rallo_launcher}, "
    "${rallo_fault}, which a desktop entry cannot hold. Start the game with that path, or "
    "install into a prefix whose path is UTF-8 text.")
  return()
endif()

# GLib (2.74) looks for the program of Exec before it turns %% back into %, and finds none
# when its path holds a %: such a launcher is started by sh, whose own path holds none, and
# which takes its argument after the %% is undone.
rallo_exec_argument(rallo_exec "${rallo_launcher}")
if(rallo_launcher MATCHES "%")
  rallo_exec_argument(rallo_script [[exec "$0"]])
  set(rallo_exec "sh -c ${rallo_script} ${rallo_exec}")
endif()
# Then the escapes of every string value, under which each backslash is doubled again.
string(REPLACE "\\" "\\\\" rallo_exec "${rallo_exec}")
string(REPLACE "\n" "\\n" rallo_exec "${rallo_exec}")
string(REPLACE "\t" "\\t" rallo_exec "${rallo_exec}")
string(REPLACE "\r" "\\r" rallo_exec "${rallo_exec}")

file(READ "${rallo_entry}" rallo_text)
string(CONFIGURE "${rallo_text}" rallo_text @ONLY)
string(REPLACE "\nExec=rallo\n" "\nExec=${rallo_exec}\n" rallo_written "${rallo_text}")
if(rallo_written STREQUAL rallo_text)
  message(FATAL_ERROR "${rallo_entry} has no line Exec=rallo to write the launcher's path into")
endif()
# Written in a folder of the build's own for each place it is installed to, so that installs
# into several places at once (the install tests make them) never copy each other's.
string(MD5 rallo_stage "$ENV{DESTDIR}${rallo_prefix}")
set(rallo_stage "${rallo_staging}${rallo_stage}/${RALLO_APP_ID}.desktop")
file(WRITE "${rallo_stage}" "${rallo_written}")
rallo_install_written("${rallo_stage}" "${rallo_applications}" OWNER_READ OWNER_WRITE GROUP_READ
                     WORLD_READ)
