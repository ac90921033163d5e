# GenTL producer files: the whole core archive behind the 57 exports, with nothing else visible.
# kelva_add_producer_file(TARGET <t> OUTPUT_NAME <name> SOURCES <transport and its configuration>
#                         [INCLUDES ..] [DEFINITIONS ..] [LIBS ..])
# The transport's sources carry CreateGenTLCoreConfig (the product's configuration). The product
# file libKelvaGenTL.cti is made by the GigE Vision binding (gentl-gev); here the framework keeps a
# producer file over its in-memory fake transport (one interface, two cameras streaming numbered
# frames) for its own tests.
set(KELVA_GENTL_EXPORT_MAP ${CMAKE_CURRENT_LIST_DIR}/KelvaGenTL.map CACHE INTERNAL "")
set(KELVA_GENTL_CORE_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/GenTL.cpp PROPERTIES COMPILE_DEFINITIONS KELVA_GENTL_EXPORTS)

function(kelva_add_producer_file)
  cmake_parse_arguments(P "" "TARGET;OUTPUT_NAME" "SOURCES;INCLUDES;DEFINITIONS;LIBS" ${ARGN})
  add_library(${P_TARGET} MODULE ${P_SOURCES})
  target_include_directories(${P_TARGET} PRIVATE ${KELVA_GENTL_CORE_DIR} ${P_INCLUDES})
  if(P_DEFINITIONS)
    target_compile_definitions(${P_TARGET} PRIVATE ${P_DEFINITIONS})
  endif()
  target_link_libraries(${P_TARGET} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,kelva_gentl_core>" ${P_LIBS}
                        kelva_gentl_header Threads::Threads ${CMAKE_DL_LIBS})
  set_target_properties(${P_TARGET} PROPERTIES
    PREFIX "" OUTPUT_NAME "${P_OUTPUT_NAME}" SUFFIX ".cti"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${KELVA_GENTL_EXPORT_MAP})
  # nodelete: a consumer that unloads the file without GCCloseLib leaves producer threads running
  # in code that must stay mapped.
  target_link_options(${P_TARGET} PRIVATE
    -Wl,--version-script=${KELVA_GENTL_EXPORT_MAP} -Wl,-z,nodelete ${KELVA_NO_UNDEFINED})
endfunction()

if(NOT KELVA_GENTL_FAKE_TRANSPORT_SOURCES)
  message(FATAL_ERROR "the framework's test producer file needs the fake transport of tests/devices")
endif()
kelva_add_producer_file(TARGET KelvaGenTLFake OUTPUT_NAME libKelvaGenTLFake
  SOURCES ${KELVA_GENTL_FAKE_TRANSPORT_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/tests/devices/fake/FakeCoreConfig.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}/tests/devices/fake
  DEFINITIONS KELVA_FAKE_FREE_RUNNING_CAMERAS)

# The producer is built with hidden visibility: only GenTL.cpp (KELVA_GENTL_EXPORTS) marks symbols
# for export. A library that carries the core without exporting it (libKelvaApi) links with
# -Wl,--exclude-libs,ALL or its own version script.
set_target_properties(kelva_gentl_core PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
