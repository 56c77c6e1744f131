# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

# A shared library that a program picks up through LD_LIBRARY_PATH under the file name it
# dlopens (libSDL2.so, libSDL2_ttf.so), exporting only what it marks visible. Used by the
# tests' fake SDL and by the benchmarks' forwarding and do-nothing libraries.
# SOURCES are files, or the compiled code of rallo_stand_in_code.
function(rallo_stand_in_library target output_name directory)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output_name}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${directory})
  rallo_stand_in_flags(${target})
endfunction()

# The code of several stand-in libraries that differ only in how they are linked, compiled
# once: rallo_stand_in_code(TARGET SOURCE...), then $<TARGET_OBJECTS:TARGET> as their sources.
function(rallo_stand_in_code target)
  add_library(${target} OBJECT ${ARGN})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  rallo_stand_in_flags(${target})
endfunction()

function(rallo_stand_in_flags target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests/fakesdl)
  target_include_directories(${target} SYSTEM PRIVATE ${SDL2_INCLUDE_DIR} ${SDL2_TTF_INCLUDE_DIR})
endfunction()
