# The image-processing front of the camera API: free image, pixel-format conversion, the
# image/matrix bridge, defect detection and the polarization functions. A static PIC library
# that libKelvaApi links whole; built with hidden visibility, so only what carries KELVA_API
# (KelvaApiExport.h) is exported from libKelvaApi.
find_package(OpenCV REQUIRED core imgproc)

set(KELVA_IMAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(kelva_api_imaging STATIC
    ${KELVA_IMAGING_DIR}/FImage.cpp
    ${KELVA_IMAGING_DIR}/ImageMemoryHold.cpp
    ${KELVA_IMAGING_DIR}/ImagingServices.cpp
    ${KELVA_IMAGING_DIR}/Converters.cpp
    ${KELVA_IMAGING_DIR}/BayerBilinear8.cpp
    ${KELVA_IMAGING_DIR}/ConversionFactory.cpp
    ${KELVA_IMAGING_DIR}/CvBridge.cpp
    ${KELVA_IMAGING_DIR}/DefectivePixel.cpp
    ${KELVA_IMAGING_DIR}/DefectInfoBridge.cpp
    ${KELVA_IMAGING_DIR}/DefectDetection.cpp
    ${KELVA_IMAGING_DIR}/Polarization.cpp)
set_target_properties(kelva_api_imaging PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(kelva_api_imaging PUBLIC ${KELVA_IMAGING_DIR})
target_link_libraries(kelva_api_imaging
    PUBLIC kelva_pfnc kelva_gcbase opencv_core
    PRIVATE kelva_pfa kelva_log kelva_pelvor kelva_dravin opencv_imgproc)

if(EXISTS ${KELVA_IMAGING_DIR}/../../tests/imaging/CMakeLists.txt)
  add_subdirectory(${KELVA_IMAGING_DIR}/../../tests/imaging ${CMAKE_CURRENT_BINARY_DIR}/tests-imaging)
endif()
