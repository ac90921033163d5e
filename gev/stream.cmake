# Stream path of the GigE Vision protocol library: GVSP wire format, image buffers and queues,
# the packet engine, the stream channel with acquisition and delivery, stream tests, filter driver.
list(APPEND KELVA_GEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/gvsp_packets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grab_func.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FilterLinux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packet_ring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ring_adapters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ring_block.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ring_fragments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packet_ring_size.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_source_port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/receive_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_func.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_func.cpp
)
# The connection set-up calls into the stream path (stream_seam.h) when it is built.
add_compile_definitions(KELVA_GEV_WITH_STREAM_CHANNEL=1)
