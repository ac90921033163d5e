# The GenTL consumer layer (kelva_tl_consumer), the camera API objects (kelva_api_objects) and
# the shared library libKelvaApi.so.1 that carries both with the image-processing front and the
# producer, exporting only the camera API.
set(KELVA_TL_CONSUMER_DIR ${CMAKE_CURRENT_LIST_DIR}/../tl-consumer)
add_library(kelva_tl_consumer STATIC
  ${KELVA_TL_CONSUMER_DIR}/TLWrapper.cpp
  ${KELVA_TL_CONSUMER_DIR}/TLModule.cpp
  ${KELVA_TL_CONSUMER_DIR}/TLNodemap.cpp
  ${KELVA_TL_CONSUMER_DIR}/AcquisitionMemory.cpp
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

# The camera API objects. AntiPattern.cpp holds the load-time initialisers, so whoever links this
# archive links it whole.
set(KELVA_API_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(kelva_api_objects STATIC
  ${KELVA_API_DIR}/DeviceInfo.cpp
  ${KELVA_API_DIR}/InfoBridge.cpp
  ${KELVA_API_DIR}/ToString.cpp
  ${KELVA_API_DIR}/DeviceEventListener.cpp
  ${KELVA_API_DIR}/EventListenerFactory.cpp
  ${KELVA_API_DIR}/Image.cpp
  ${KELVA_API_DIR}/ObjectCallGate.cpp
  ${KELVA_API_DIR}/DeferredDisposes.cpp
  ${KELVA_API_DIR}/Device.cpp
  ${KELVA_API_DIR}/LibraryFactory.cpp
  ${KELVA_API_DIR}/System.cpp
  ${KELVA_API_DIR}/AntiPattern.cpp)
# The imaging archive is not a link item here: whoever links the objects links both archives
# whole (a static archive may not appear both plain and whole on one link line).
target_include_directories(kelva_api_objects PUBLIC ${KELVA_API_DIR}
                           $<TARGET_PROPERTY:kelva_api_imaging,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(kelva_api_objects PUBLIC kelva_tl_consumer kelva_genicam kelva_pfnc opencv_core
                      Threads::Threads)
set_target_properties(kelva_api_objects PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# libKelvaApi.so.1: camera API + image processing + the producer without the virtual camera.
# The producer's archive symbols (the 57 GenTL functions included) stay inside the library.
set(KELVA_API_PUBLIC_HEADERS
  ${KELVA_API_DIR}/KelvaApiExport.h ${KELVA_API_DIR}/IDisposable.h ${KELVA_API_DIR}/IImage.h
  ${KELVA_API_DIR}/FImage.h ${KELVA_API_DIR}/ISystem.h ${KELVA_API_DIR}/IDevice.h ${KELVA_API_DIR}/DeviceInfo.h
  ${KELVA_API_DIR}/InterfaceInfo.h ${KELVA_API_DIR}/DeviceEventHandler.h ${KELVA_API_DIR}/ToString.h)
foreach(header DefectivePixel.h IDefectDetection.h Polarization.h)
  if(EXISTS ${KELVA_API_DIR}/${header})
    list(APPEND KELVA_API_PUBLIC_HEADERS ${KELVA_API_DIR}/${header})
  endif()
endforeach()
if(TARGET kelva_producer_api)
  # The camera API's own code goes in as object files: archive members would fall under
  # --exclude-libs and lose their exports. The pixel-format look-ups of PfncFormat.h, which the
  # public headers include, are exported too.
  add_library(KelvaApi SHARED $<TARGET_OBJECTS:kelva_api_objects> $<TARGET_OBJECTS:kelva_api_imaging>
              $<TARGET_OBJECTS:kelva_tl_consumer> $<TARGET_OBJECTS:kelva_pfnc>)
  set_target_properties(KelvaApi PROPERTIES LINKER_LANGUAGE CXX OUTPUT_NAME KelvaApi VERSION 1.0.0 SOVERSION 1
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON PUBLIC_HEADER "${KELVA_API_PUBLIC_HEADERS}")
  target_link_libraries(KelvaApi
    PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,kelva_producer_api>" kelva_pfa kelva_log kelva_pelvor kelva_dravin opencv_imgproc opencv_core
            kelva_gentl_header kelva_pfnc
    PUBLIC kelva_genicam)
  target_include_directories(KelvaApi INTERFACE ${KELVA_API_DIR} $<TARGET_PROPERTY:kelva_pfnc,INTERFACE_INCLUDE_DIRECTORIES>)
  # Only what KELVA_API marks is exported (hidden visibility everywhere else); the version script
  # and --exclude-libs keep the producer's symbols (the GenTL functions among them) local. Both
  # are this library's own: nothing that links it inherits them.
  target_link_options(KelvaApi PRIVATE -Wl,--version-script=${KELVA_API_DIR}/KelvaApi.map -Wl,--exclude-libs,ALL
                      ${KELVA_NO_UNDEFINED})
  set_target_properties(KelvaApi PROPERTIES LINK_DEPENDS ${KELVA_API_DIR}/KelvaApi.map)
  include(GNUInstallDirs)
  install(TARGETS KelvaApi LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelva)
endif()

if(EXISTS ${KELVA_API_TESTS_DIR}/api/CMakeLists.txt)
  add_subdirectory(${KELVA_API_TESTS_DIR}/api ${CMAKE_CURRENT_BINARY_DIR}/tests-api)
endif()
