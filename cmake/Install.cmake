# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

# Installed as a desktop game: the program and its assets in a data folder of their own, and a
# launcher on PATH that starts it from there so ./assets resolves. A user's prefix gets bin/ and
# share/rallo; the Debian package gets the places Debian gives games.
include(GNUInstallDirs)
option(RALLO_GAMES_LAYOUT
       "Install where Debian puts games: games/, lib/games/rallo and share/games/rallo" OFF)
if(RALLO_GAMES_LAYOUT)
  set(RALLO_LAUNCHER_DIR games)
  set(RALLO_DATA_DIR ${CMAKE_INSTALL_DATADIR}/games/rallo)
  set(RALLO_PROGRAM_DIR lib/games/rallo)
else()
  set(RALLO_LAUNCHER_DIR ${CMAKE_INSTALL_BINDIR})
  set(RALLO_DATA_DIR ${CMAKE_INSTALL_DATADIR}/rallo)
  set(RALLO_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/rallo)
endif()
set(RALLO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/rallo)
file(RELATIVE_PATH RALLO_DATA_FROM_BIN /${RALLO_LAUNCHER_DIR} /${RALLO_DATA_DIR})
file(RELATIVE_PATH RALLO_PROGRAM_FROM_BIN /${RALLO_LAUNCHER_DIR} /${RALLO_PROGRAM_DIR}/parvolo)
configure_file(data/rallo.in ${PROJECT_BINARY_DIR}/rallo @ONLY)

# The Debian package. The maintainer is the project itself, at the address it commits from.
set(RALLO_MAINTAINER "The Rallo developers <maintainers@users.noreply.c-seed-d4a98f94.example>"
    CACHE STRING "Maintainer field of the Debian package")

# The machine-readable copyright file, with the licence texts from LICENSES/ as its
# paragraphs: each line indented by one blank, and empty lines written as " .".
function(rallo_copyright_paragraph file variable)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSES/${file} text)
  string(STRIP "${text}" text)
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  string(REPLACE "\n \n" "\n .\n" text "${text}")
  string(REPLACE "\n \n" "\n .\n" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()
rallo_copyright_paragraph(MIT.txt RALLO_MIT_TEXT)
rallo_copyright_paragraph(LicenseRef-Ubuntu-font-1.0.txt RALLO_FONT_TEXT)
configure_file(data/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)

# Compressed the way Debian compresses documentation: no name, no time stamp, so the bytes
# depend on the text alone.
find_program(GZIP gzip REQUIRED)
set(RALLO_GZIPPED "")
foreach(source rallo.6 changelog)
  set(output ${PROJECT_BINARY_DIR}/${source}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/data/${source} > ${output}
    DEPENDS ${PROJECT_SOURCE_DIR}/data/${source} VERBATIM)
  list(APPEND RALLO_GZIPPED ${output})
endforeach()
add_custom_target(rallo_docs ALL DEPENDS ${RALLO_GZIPPED})

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME game)
install(TARGETS parvolo RUNTIME DESTINATION ${RALLO_PROGRAM_DIR})
install(PROGRAMS ${PROJECT_BINARY_DIR}/rallo DESTINATION ${RALLO_LAUNCHER_DIR})
install(FILES assets/UbuntuMono-R.ttf DESTINATION ${RALLO_DATA_DIR}/assets)
# The package's copyright file carries the font's licence; a plain install keeps it beside
# the font.
if(NOT RALLO_GAMES_LAYOUT)
  install(FILES LICENSES/LicenseRef-Ubuntu-font-1.0.txt DESTINATION ${RALLO_DATA_DIR}/assets
          RENAME UFL.txt)
endif()
install(FILES data/org.rallo.Rallo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/org.rallo.Rallo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/org.rallo.Rallo.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_BINARY_DIR}/rallo.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${RALLO_DOC_DIR})

set(CPACK_PACKAGE_NAME rallo)
set(CPACK_PACKAGE_CONTACT "${RALLO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time table-tennis game for one player")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Rallo is table tennis against the computer in a small window. The player
moves the left paddle with the up and down arrow keys, the computer moves
the right one after the ball, and the ball speeds up at every bounce. The
score stands at the top of the court. The match goes on until the window
is closed.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(CMAKE_CROSSCOMPILING)
  # CPack would ask dpkg, which names the build machine's architecture.
  execute_process(COMMAND dpkg-architecture -qDEB_HOST_ARCH -t ${CMAKE_LIBRARY_ARCHITECTURE}
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
# Opened with dlopen, so no shared-library dependency finds them: name them here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0, libsdl2-ttf-2.0-0, libc6, libstdc++6")
# The program ships stripped; its debug symbols go to rallo-dbgsym.
# CMake 3.25's CPack splits debug symbols only when it packs by component: everything is in
# the one component "game", packed as rallo.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game)
set(CPACK_DEBIAN_GAME_PACKAGE_NAME rallo)
configure_file(cmake/readelf.in ${PROJECT_BINARY_DIR}/tools/readelf @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CPACK_READELF_EXECUTABLE ${PROJECT_BINARY_DIR}/tools/readelf)
set(CPACK_OBJCOPY_EXECUTABLE ${CMAKE_OBJCOPY})
# Modes from the install rules, not from the umask of whoever cloned the sources.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
