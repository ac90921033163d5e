# Virtual camera tests. The scene and registers are tested on the classes; the whole camera,
# and every module description read through the producer's own ports, through the GenTL C
# functions of a producer file: the product file libKelvaGenTL.cti when it is built, and always
# a small producer file with only the virtual camera behind it.
if(TARGET kelva_gentl_core AND TARGET kelva_genapi AND KELVA_GEV_VIRTUAL_SOURCES AND KELVA_GEV_BRANDING_SOURCES)
  kelva_add_test(NAME gentl_gev_virtual_unit_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/VirtualSceneTest.cpp ${KELVA_GEV_VIRTUAL_SOURCES}
            ${KELVA_GEV_BRANDING_SOURCES}
    LIBS kelva_gentl_core LABELS unit)
  target_include_directories(gentl_gev_virtual_unit_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
                             ${CMAKE_CURRENT_LIST_DIR}/../branding)

  add_library(KelvaVirtualTestProducer MODULE ${KELVA_GEV_BRANDING_SOURCES} ${KELVA_GEV_VIRTUAL_SOURCES}
              ${CMAKE_CURRENT_LIST_DIR}/tests/TestProducerConfig.cpp)
  target_include_directories(KelvaVirtualTestProducer PRIVATE ${CMAKE_CURRENT_LIST_DIR}
                             ${CMAKE_CURRENT_LIST_DIR}/../branding)
  target_compile_definitions(KelvaVirtualTestProducer PRIVATE KELVA_WITH_VIRTUAL_CAMERA=1)
  target_link_libraries(KelvaVirtualTestProducer PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,kelva_gentl_core>"
                        kelva_gentl_header Threads::Threads ${CMAKE_DL_LIBS})
  set_target_properties(KelvaVirtualTestProducer PROPERTIES
    PREFIX "" OUTPUT_NAME "libKelvaVirtualTest" SUFFIX ".cti"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(KelvaVirtualTestProducer PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/gentl-core/KelvaGenTL.map -Wl,-z,nodelete ${KELVA_NO_UNDEFINED})

  kelva_add_test(NAME gentl_gev_virtual_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/VirtualCameraTest.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/ProducerFile.cpp
            ${PROJECT_SOURCE_DIR}/gentl-core/Sha1.cpp
    LIBS kelva_genicam kelva_gentl_header ${CMAKE_DL_LIBS} LABELS unit TIMEOUT 600)
  target_include_directories(gentl_gev_virtual_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests
                             ${PROJECT_SOURCE_DIR}/gentl-core)
  add_dependencies(gentl_gev_virtual_test KelvaVirtualTestProducer)
  set_property(TEST gentl_gev_virtual_test APPEND PROPERTY ENVIRONMENT
               "KELVA_TEST_CTI=$<TARGET_FILE:KelvaVirtualTestProducer>")

  # The same tests through the product's producer file.
  if(TARGET KelvaGenTL)
    add_dependencies(gentl_gev_virtual_test KelvaGenTL)
    add_test(NAME gentl_gev_virtual_cti_test COMMAND gentl_gev_virtual_test)
    set_tests_properties(gentl_gev_virtual_cti_test PROPERTIES LABELS unit TIMEOUT 600
      ENVIRONMENT "KELVA_TEST_CTI=$<TARGET_FILE:KelvaGenTL>;KELVA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endif()

# A few-line GenTL walk over the virtual camera, for the demo: kelva_virtual_walk <producer file>.
if(TARGET kelva_gentl_header)
  add_executable(kelva_virtual_walk ${CMAKE_CURRENT_LIST_DIR}/demo/VirtualWalk.cpp)
  target_link_libraries(kelva_virtual_walk PRIVATE kelva_gentl_header ${CMAKE_DL_LIBS})
endif()
