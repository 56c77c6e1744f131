# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

# Sets VAR to VERSION as CMake orders versions, by numbers alone: a release's MAJOR.MINOR.PATCH
# as it is; a development version, MAJOR.MINOR.PATCH~dev, as the number just below that
# release, so that CMake too orders it after every earlier release and before its own:
# 1.0.1~dev is 1.0.0.9999, 1.1.0~dev 1.0.9999.9999, 1.0.0~dev 0.9999.9999.9999.
function(rallo_cmake_version var version)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(~dev)?$")
    message(FATAL_ERROR "RALLO_VERSION ${version} is neither MAJOR.MINOR.PATCH, a release's, "
      "nor MAJOR.MINOR.PATCH~dev, a development version's")
  endif()
  set(numbers ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
  if(CMAKE_MATCH_4)
    # The last number above zero goes down by one, and those after it (and a fourth) to 9999.
    set(lowered "")
    set(found FALSE)
    foreach(index 2 1 0)
      list(GET numbers ${index} number)
      if(NOT found AND number GREATER 0)
        math(EXPR number "${number} - 1")
        set(found TRUE)
      elseif(NOT found)
        set(number 9999)
      endif()
      list(PREPEND lowered ${number})
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "RALLO_VERSION ${version}: there is no version below 0.0.0")
    endif()
    list(APPEND lowered 9999)
    set(numbers ${lowered})
  endif()
  list(JOIN numbers "." numbers)
  set(${var} "${numbers}" PARENT_SCOPE)
endfunction()
