# The product branding and the five module descriptions; compiled into both producer builds.
set(KELVA_GEV_BRANDING_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BrandingGEV.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XmlWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XmlSystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XmlInterface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XmlLocalDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XmlDataStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XmlRemoteDevice.cpp
)
set(KELVA_GEV_BRANDING_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR})
