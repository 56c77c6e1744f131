# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

# Installed as a desktop game: the program and its assets in a data folder of their own, and a
# launcher on PATH that starts it from there so ./assets resolves. A user's prefix gets bin/ and
# share/rallo. Nothing here reads debian/: the upstream tarball has none. The Debian package
# takes the places Debian gives games, and adds what debhelper owns there: the font, as a link
# to DejaVu Sans Mono's file (fonts-dejavu-mono, or fonts-dejavu-core before Debian 13), and the
# documentation (its changelog and copyright file).
include(GNUInstallDirs)
# The application's ID, in one place: the desktop entry's (and its file's name), the metainfo's,
# the icon's name and the window's X11 class and Wayland app_id, which docks match to the entry.
# A reverse-DNS name of a domain the project holds: settling it is this one line
# (debian/README.source). The metainfo's developer ID is the domain's part, the ID less its last
# name.
set(RALLO_APP_ID org.rallo.Rallo CACHE STRING
    "The application's ID: the desktop entry's, the metainfo's, the icon's and the window's class")
if(NOT RALLO_APP_ID MATCHES "^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)+$")
  message(FATAL_ERROR "RALLO_APP_ID ${RALLO_APP_ID} is no reverse-DNS ID: two or more names "
    "of letters, digits and underscores, each starting with a letter or underscore, joined by "
    "dots (a desktop entry's ID, as D-Bus and AppStream read it)")
endif()
string(REGEX REPLACE "\\.[^.]*$" "" RALLO_DEVELOPER_ID "${RALLO_APP_ID}")
option(RALLO_GAMES_LAYOUT
       "Install as the Debian package does: games/, lib/games/rallo and share/games/rallo" OFF)
if(RALLO_GAMES_LAYOUT)
  set(RALLO_LAUNCHER_DIR games)
  set(RALLO_DATA_DIR ${CMAKE_INSTALL_DATADIR}/games/rallo)
  set(RALLO_PROGRAM_DIR lib/games/rallo)
else()
  set(RALLO_LAUNCHER_DIR ${CMAKE_INSTALL_BINDIR})
  set(RALLO_DATA_DIR ${CMAKE_INSTALL_DATADIR}/rallo)
  set(RALLO_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/rallo)
endif()
# Every folder that the rules below install into. Those that do not exist yet are made first,
# open to all as the files are, whatever the umask of the one who installs: cmake makes a
# missing folder under the umask alone, and a root whose umask is 077 would install a game that
# no one else could start (CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS goes through the umask).
set(rallo_folders ${RALLO_PROGRAM_DIR} ${RALLO_LAUNCHER_DIR} ${CMAKE_INSTALL_MANDIR}/man6
    ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps ${CMAKE_INSTALL_DATADIR}/metainfo
    ${CMAKE_INSTALL_DATADIR}/applications)
if(NOT RALLO_GAMES_LAYOUT)
  list(APPEND rallo_folders ${RALLO_DATA_DIR}/assets ${CMAKE_INSTALL_DATADIR}/doc/rallo)
endif()
list(JOIN rallo_folders "]==] [==[" rallo_folders)
# What the install rules that write files at install time (cmake/Launcher.cmake and
# cmake/DesktopEntry.cmake) are told, as a script's lines: the folders, each relative to the
# prefix or absolute, and where in the build folder their files are written before they are
# installed: a folder for each place, beside the others at the build's top, so that users who
# install from one build (sudo cmake --install, then a user's own --prefix ~/.local) each make
# their own.
# Each path is a bracket argument, which takes quotes, dollars and backslashes as they are.
set(rallo_install_code "
  set(rallo_launcher_dir [==[${RALLO_LAUNCHER_DIR}]==])
  set(rallo_data_dir [==[${RALLO_DATA_DIR}]==])
  set(rallo_program_dir [==[${RALLO_PROGRAM_DIR}]==])
  set(rallo_applications_dir [==[${CMAKE_INSTALL_DATADIR}/applications]==])
  set(rallo_staging [==[${PROJECT_BINARY_DIR}/installed-]==])
  set(RALLO_APP_ID [==[${RALLO_APP_ID}]==])
  include([==[${PROJECT_SOURCE_DIR}/cmake/InstallPrefix.cmake]==])")
# First of all, a prefix that cannot be installed into stops the install; then the folders.
install(CODE "${rallo_install_code}
  rallo_make_folders([==[${rallo_folders}]==])")
# The build's own copy of the launcher starts the build's program from the sources, where
# ./assets is: the launcher that scripts/play runs, so that a build starts as an installed game.
file(RELATIVE_PATH RALLO_DATA_FROM_BIN ${PROJECT_BINARY_DIR}/in-tree ${PROJECT_SOURCE_DIR})
set(RALLO_PROGRAM_FROM_BIN ../parvolo)
configure_file(data/rallo.in ${PROJECT_BINARY_DIR}/in-tree/rallo @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)

# The manual page names the tree's version, and is compressed as manual pages are installed: no
# name, no time stamp.
configure_file(data/rallo.6 ${PROJECT_BINARY_DIR}/rallo.6 @ONLY)
find_program(GZIP gzip REQUIRED)
set(RALLO_MAN_PAGE ${PROJECT_BINARY_DIR}/rallo.6.gz)
add_custom_command(OUTPUT ${RALLO_MAN_PAGE}
  COMMAND ${GZIP} -9nc ${PROJECT_BINARY_DIR}/rallo.6 > ${RALLO_MAN_PAGE}
  DEPENDS ${PROJECT_BINARY_DIR}/rallo.6 VERBATIM)
add_custom_target(rallo_docs ALL DEPENDS ${RALLO_MAN_PAGE})

install(TARGETS parvolo RUNTIME DESTINATION ${RALLO_PROGRAM_DIR})
# The launcher finds the program and the data from its own place, by their paths relative to
# it, which only the install knows: an absolute folder stays where it is whatever the prefix.
install(CODE "${rallo_install_code}
  set(rallo_launcher_in [==[${PROJECT_SOURCE_DIR}/data/rallo.in]==])
  include([==[${PROJECT_SOURCE_DIR}/cmake/Launcher.cmake]==])")
install(FILES data/org.rallo.Rallo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${RALLO_APP_ID}.svg)
configure_file(data/org.rallo.Rallo.metainfo.xml ${PROJECT_BINARY_DIR}/${RALLO_APP_ID}.metainfo.xml
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${RALLO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${RALLO_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# The menu entry starts the launcher by its absolute path: a desktop's PATH need not hold
# games/. The prefix is the one given at install time (cmake --install --prefix), not at
# configure time.
install(CODE "${rallo_install_code}
  set(rallo_entry [==[${PROJECT_SOURCE_DIR}/data/org.rallo.Rallo.desktop]==])
  include([==[${PROJECT_SOURCE_DIR}/cmake/DesktopEntry.cmake]==])")

if(NOT RALLO_GAMES_LAYOUT)
  # The font's bytes under the name the game opens; the tree's name is a link to the real file.
  file(REAL_PATH assets/UbuntuMono-R.ttf RALLO_FONT_FILE)
  install(FILES ${RALLO_FONT_FILE} DESTINATION ${RALLO_DATA_DIR}/assets RENAME UbuntuMono-R.ttf)
  # Upstream's own releases and licences: the game's, the font's and the metainfo's.
  install(FILES NEWS.md LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/rallo)
  install(DIRECTORY LICENSES DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/rallo)
endif()

# After the rules, cmake writes the list of the files installed (install_manifest.txt) over the
# last one, which another user's install may have left (sudo cmake --install): one that this user
# could not open for writing would fail the install once every file is in place. The build's
# folder is the user's, from which the old list can go first.
install(CODE "
  set(rallo_manifest [==[${PROJECT_BINARY_DIR}/install_manifest]==])
  if(CMAKE_INSTALL_COMPONENT)
    string(APPEND rallo_manifest \"_\${CMAKE_INSTALL_COMPONENT}\")
  endif()
  file(REMOVE \"\${rallo_manifest}.txt\")")
