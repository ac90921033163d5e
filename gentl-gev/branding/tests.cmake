# Branding and description tests: the texts loaded into our GenICam layer, and (once the
# producer file exists) every feature read through the producer's own ports.
if(TARGET kelva_gentl_core AND TARGET kelva_genapi)
  kelva_add_test(NAME gentl_gev_branding_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/BrandingTest.cpp ${KELVA_GEV_BRANDING_SOURCES}
    LIBS kelva_gentl_core kelva_genicam LABELS unit)
  target_include_directories(gentl_gev_branding_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
