# The GenTL consumer layer (kelva_tl_consumer), the camera API objects (kelva_api_objects) and
# the shared library libKelvaApi.so.1 that carries both with the image-processing front and the
# producer, exporting only the camera API.
set(KELVA_TL_CONSUMER_DIR ${CMAKE_CURRENT_LIST_DIR}/../tl-consumer)
add_library(kelva_tl_consumer STATIC
  ${KELVA_TL_CONSUMER_DIR}/TLWrapper.cpp
  ${KELVA_TL_CONSUMER_DIR}/TLModule.cpp
  ${KELVA_TL_CONSUMER_DIR}/TLNodemap.cpp
  ${KELVA_TL_CONSUMER_DIR}/TLBuffer.cpp
  ${KELVA_TL_CONSUMER_DIR}/TLDatastream.cpp
  ${KELVA_TL_CONSUMER_DIR}/TLDevice.cpp
  ${KELVA_TL_CONSUMER_DIR}/TLInterface.cpp
  ${KELVA_TL_CONSUMER_DIR}/TLSystem.cpp)
target_include_directories(kelva_tl_consumer PUBLIC ${KELVA_TL_CONSUMER_DIR})
# The GenTL functions come from whatever producer the final program or library links in.
target_link_libraries(kelva_tl_consumer PUBLIC kelva_genicam kelva_gentl_header)
set_target_properties(kelva_tl_consumer PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

set(KELVA_API_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR}/../../tests)
if(TARGET kelva_gentl_fake_transport AND EXISTS ${KELVA_API_TESTS_DIR}/tl-consumer/CMakeLists.txt)
  add_subdirectory(${KELVA_API_TESTS_DIR}/tl-consumer ${CMAKE_CURRENT_BINARY_DIR}/tests-tl-consumer)
endif()
