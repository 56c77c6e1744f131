# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

# Writes the launcher at install time and installs it. The launcher finds the game's data folder
# and program by their paths relative to its own folder, and those depend on the prefix given
# at install time unless all three folders are relative to it: a packager may make one absolute
# (-DCMAKE_INSTALL_LIBEXECDIR=/usr/libexec), which no prefix moves. The install rule that
# includes this sets rallo_launcher_in (the launcher's source) and what cmake/Install.cmake's
# rallo_install_code sets, InstallPrefix.cmake included.

rallo_installed(rallo_bin "${rallo_launcher_dir}")
rallo_installed(rallo_data "${rallo_data_dir}")
rallo_installed(rallo_program "${rallo_program_dir}")
file(RELATIVE_PATH RALLO_DATA_FROM_BIN "${rallo_bin}" "${rallo_data}")
file(RELATIVE_PATH RALLO_PROGRAM_FROM_BIN "${rallo_bin}" "${rallo_program}/parvolo")
# The launcher names them from its own folder, "$here/DATA": one that is that folder itself is ".".
if(RALLO_DATA_FROM_BIN STREQUAL "")
  set(RALLO_DATA_FROM_BIN .)
endif()

# Written in a folder of the build's own for each place it is installed to, so that installs
# into several places at once (the install tests make them) never copy each other's.
string(MD5 rallo_stage "$ENV{DESTDIR}${rallo_prefix}")
set(rallo_stage "${rallo_staging}${rallo_stage}/rallo")
configure_file("${rallo_launcher_in}" "${rallo_stage}" @ONLY)
rallo_install_written("${rallo_stage}" "${rallo_bin}" OWNER_READ OWNER_WRITE OWNER_EXECUTE
                     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
