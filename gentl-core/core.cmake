# Producer core: entry points, start-up, library and handle pool, service layers, OS layer, log,
# errors, branding, information packing and identifiers.
list(APPEND KELVA_GENTL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SyncObjects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ThreadInterface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLHandle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLBranding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Logger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ErrorHandling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InfoCommandHandling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MiscUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Sha1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLSrvDirect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLSrvLogged.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLCore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTL.cpp
)
