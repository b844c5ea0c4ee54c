# vst3_add_bundle(<target> [BUNDLE_NAME <name>] [OUTPUT_DIRECTORY <dir>] SOURCES <files...> LIBS <libs...>)
# Builds a MODULE library into the Linux VST3 bundle layout
#   <dir>/<name>.vst3/Contents/<arch>-linux/<name>.so
# (dir defaults to <build>/vst3, name to the target), with hidden visibility and a version script
# that exports only ModuleEntry, ModuleExit and GetPluginFactory. The bundle folder is stored in the
# target property VST3_BUNDLE, e.g. for tests: $<TARGET_PROPERTY:<target>,VST3_BUNDLE>.
set(VST3_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/vst3-exports.map)

function(vst3_add_bundle target)
  cmake_parse_arguments(ARG "" "BUNDLE_NAME;OUTPUT_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_BUNDLE_NAME)
    set(ARG_BUNDLE_NAME ${target})
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/vst3)
  endif()
  set(bundle ${ARG_OUTPUT_DIRECTORY}/${ARG_BUNDLE_NAME}.vst3)
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME ${ARG_BUNDLE_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${bundle}/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    VST3_BUNDLE ${bundle}
    LINK_DEPENDS ${VST3_EXPORTS_MAP})
  target_link_options(${target} PRIVATE -Wl,--version-script=${VST3_EXPORTS_MAP})
  if(NOT QEL_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
