# How programs build against the installed kit: pkg-config files (kelva-api, kelva-api-c) and the
# CMake package Kelva (find_package(Kelva) with imported targets Kelva::*). The CMake package
# names every path relative to where it is installed, so the prefix may be moved.
if(NOT TARGET KelvaApi OR NOT TARGET kelva_genapi)
  return()
endif()
include(CMakePackageConfigHelpers)

set(KELVA_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(KELVA_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kelva)
set(KELVA_PRODUCER_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kelva-gentl)
set(KELVA_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package)

# pkg-config: `cmake --install` writes the absolute prefix it installs into (pkg-config cannot
# make a prefix derived from the file's own folder absolute, and a relative one would give
# programs a relative run path). A moved kit: `pkg-config --define-prefix` derives it again.
# The run path is decided then too, from the prefix installed into, not the one configured: a
# build configured for /usr may be installed anywhere (KelvaPkgConfigInstall.cmake).
set(KELVA_PC_PREFIX "@KELVA_PC_PREFIX@") # filled in at install time
set(KELVA_PC_RPATH "@KELVA_PC_RPATH@")   # filled in at install time
foreach(pc kelva-api kelva-api-c)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${KELVA_PACKAGE_DIR}/${pc}.pc.in @ONLY)
  install(CODE "
    set(KELVA_PC_TEMPLATE \"${KELVA_PACKAGE_DIR}/${pc}.pc.in\")
    set(KELVA_PC_DIR \"${KELVA_PKGCONFIG_INSTALL_DIR}\")
    set(KELVA_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(KELVA_PC_LINKER_DIRS \"${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES}\")"
    COMPONENT kelva-package)
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KelvaPkgConfigInstall.cmake COMPONENT kelva-package)
endforeach()

# CMake package: the configuration names the libraries' files and sonames from the targets.
set(KELVA_CONFIG_LIBRARIES Api:KelvaApi GenApi:kelva_genapi GCBase:kelva_gcbase Log:kelva_log)
foreach(entry ApiC:KelvaApiC Pelvor:kelva_pelvor Dravin:kelva_dravin Kostra:kelva_kostra)
  string(REPLACE ":" ";" pair "${entry}")
  list(GET pair 1 target)
  if(TARGET ${target})
    list(APPEND KELVA_CONFIG_LIBRARIES ${entry})
  endif()
endforeach()
set(KELVA_CONFIG_IMPORTS "")
foreach(entry IN LISTS KELVA_CONFIG_LIBRARIES)
  string(REPLACE ":" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 target)
  string(APPEND KELVA_CONFIG_IMPORTS
         "_kelva_import(${name} $<TARGET_FILE_NAME:${target}> $<TARGET_SONAME_FILE_NAME:${target}>)\n")
endforeach()
set(KELVA_CONFIG_PYTHON_DIR "")
if(KELVA_PYTHON_INSTALL_DIR)
  set(KELVA_CONFIG_PYTHON_DIR ${KELVA_PYTHON_INSTALL_DIR})
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KelvaConfig.cmake.in ${KELVA_PACKAGE_DIR}/KelvaConfig.cmake.gen
  INSTALL_DESTINATION ${KELVA_CMAKE_INSTALL_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR KELVA_PRODUCER_INSTALL_DIR)
file(GENERATE OUTPUT ${KELVA_PACKAGE_DIR}/KelvaConfig.cmake INPUT ${KELVA_PACKAGE_DIR}/KelvaConfig.cmake.gen)
write_basic_package_version_file(${KELVA_PACKAGE_DIR}/KelvaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${KELVA_PACKAGE_DIR}/KelvaConfig.cmake ${KELVA_PACKAGE_DIR}/KelvaConfigVersion.cmake
        DESTINATION ${KELVA_CMAKE_INSTALL_DIR} COMPONENT kelva-package)
