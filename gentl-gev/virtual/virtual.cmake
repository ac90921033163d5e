# The virtual camera: compiled into the stand-alone producer file only (KELVA_WITH_VIRTUAL_CAMERA=1).
set(KELVA_GEV_VIRTUAL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/VirtualScene.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VirtualInterface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VirtualRemoteDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VirtualDataStream.cpp
)
set(KELVA_GEV_VIRTUAL_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR})
