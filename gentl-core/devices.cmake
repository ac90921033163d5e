# System, interface, local and remote device, data stream modules and the acquisition engine.
list(APPEND KELVA_GENTL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/GenTLSystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLInterface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLLocalDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLRemoteDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLDataStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AcquisitionEngine.cpp
)
