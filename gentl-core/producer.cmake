# The stand-alone GenTL producer file libKelvaGenTL.cti: the whole core archive behind the 57
# exports, with nothing else visible. Until the GigE Vision binding lands, the in-memory fake
# transport (tests/devices/fake: one interface, two cameras streaming numbered frames) stands
# behind it, so a consumer can walk the whole module tree.
set(KELVA_GENTL_EXPORT_MAP ${CMAKE_CURRENT_LIST_DIR}/KelvaGenTL.map)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/GenTL.cpp PROPERTIES COMPILE_DEFINITIONS KELVA_GENTL_EXPORTS)

if(NOT KELVA_GENTL_FAKE_TRANSPORT_SOURCES)
  message(FATAL_ERROR "libKelvaGenTL.cti needs the fake transport of tests/devices until a binding exists")
endif()
add_library(KelvaGenTL MODULE ${KELVA_GENTL_FAKE_TRANSPORT_SOURCES}
            ${CMAKE_CURRENT_LIST_DIR}/tests/devices/fake/FakeCoreConfig.cpp)
target_include_directories(KelvaGenTL PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/tests/devices/fake)
target_compile_definitions(KelvaGenTL PRIVATE KELVA_FAKE_FREE_RUNNING_CAMERAS)
target_link_libraries(KelvaGenTL PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,kelva_gentl_core>" kelva_gentl_header
                      Threads::Threads ${CMAKE_DL_LIBS})
set_target_properties(KelvaGenTL PROPERTIES
  PREFIX "" OUTPUT_NAME "libKelvaGenTL" SUFFIX ".cti"
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${KELVA_GENTL_EXPORT_MAP})
# nodelete: a consumer that unloads the file without GCCloseLib leaves producer threads running
# in code that must stay mapped.
target_link_options(KelvaGenTL PRIVATE
  -Wl,--version-script=${KELVA_GENTL_EXPORT_MAP} -Wl,-z,nodelete -Wl,--no-undefined)

# The producer is built with hidden visibility: only GenTL.cpp (KELVA_GENTL_EXPORTS) marks symbols
# for export. A library that carries the core without exporting it (libKelvaApi) links with
# -Wl,--exclude-libs,ALL or its own version script.
set_target_properties(kelva_gentl_core PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
