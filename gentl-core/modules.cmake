# Transport-neutral modules: register maps, ports and module base, buffers, events and the
# event source.
list(APPEND KELVA_GENTL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RegisterMaps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLPort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLRegMapPort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLEvent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLEventSrc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BufferMemory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLBuffer.cpp
)
