# Folders an install makes are open to every user whatever the installing umask: CMake makes a
# missing folder with the umask applied, and `sudo` keeps the umask of an account that has 077,
# which would close the kit's folders to every other user. Before the kit's files are installed,
# the folders of its destinations that do not exist yet are noted; after, those and the folders
# of installed files made below them get 0755. A folder that was there keeps its mode.

# Before the first install rule. The destinations are known once every folder is configured:
# they are read at install time from a file kelva_install_folders_after writes.
set(KELVA_INSTALL_FOLDERS_LIST ${PROJECT_BINARY_DIR}/KelvaInstallFolders.cmake)
install(CODE "include(\"${KELVA_INSTALL_FOLDERS_LIST}\")
set(KELVA_FOLDERS_STEP note)
include(\"${CMAKE_CURRENT_LIST_DIR}/KelvaInstallFoldersStep.cmake\")" ALL_COMPONENTS)

# After the last install rule: `folders` are the kit's destinations, relative to the prefix.
function(kelva_install_folders_after)
  file(WRITE ${KELVA_INSTALL_FOLDERS_LIST} "set(KELVA_INSTALL_FOLDERS \"${ARGN}\")\n")
  install(CODE "set(KELVA_FOLDERS_STEP open)
include(\"${PROJECT_SOURCE_DIR}/cmake/KelvaInstallFoldersStep.cmake\")" ALL_COMPONENTS)
endfunction()
