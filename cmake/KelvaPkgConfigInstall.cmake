# Runs inside `cmake --install`: writes one pkg-config file from its template for the prefix
# installed into. Set before: KELVA_PC_TEMPLATE, KELVA_PC_DIR and KELVA_PC_LIBDIR (relative to the
# prefix), KELVA_PC_LINKER_DIRS (the folders the linker searches anyway).
get_filename_component(KELVA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
# Programs get a run path to the libraries unless they sit in a folder the linker searches anyway
# (ld.so would not find a new library in /usr/local/lib before ldconfig runs).
get_filename_component(_kelva_pc_libdir "${KELVA_PC_PREFIX}/${KELVA_PC_LIBDIR}" ABSOLUTE)
list(FIND KELVA_PC_LINKER_DIRS "${_kelva_pc_libdir}" _kelva_pc_searched) # no IN_LIST: install scripts run without policies
set(KELVA_PC_RPATH "-Wl,-rpath,\${libdir} ")
if(_kelva_pc_searched GREATER -1)
  set(KELVA_PC_RPATH "")
endif()
get_filename_component(_kelva_pc_name "${KELVA_PC_TEMPLATE}" NAME_WLE)
set(_kelva_pc "$ENV{DESTDIR}${KELVA_PC_PREFIX}/${KELVA_PC_DIR}/${_kelva_pc_name}")
message(STATUS "Installing: ${_kelva_pc}")
# Readable by every user whatever the mode of the template (a clone made under umask 077 has 0600).
configure_file("${KELVA_PC_TEMPLATE}" "${_kelva_pc}" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_kelva_pc}")
