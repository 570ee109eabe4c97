# The plug-in bundles (included by the root CMakeLists.txt after the layers).

# The manifest helpers (below) load the built plug-in; under a sanitizer the
# plug-in needs the sanitizer's runtime, so the helpers are built with the
# same sanitizer (kelvo_sanitize). Writing the
# manifest is a build step, not a test: the helpers run with leak checks and
# ThreadSanitizer's reports off (JUCE's own threads are not instrumented, and
# the LV2 helper starts and stops JUCE's GUI runtime to describe the window).

# ---------------------------------------------------------------------------
# The VST3 bundle: Kelvo MIDI.vst3/Contents/x86_64-linux/Kelvo MIDI.so
set(KELVO_BUNDLE_DIR "${CMAKE_BINARY_DIR}/${KELVO_PLUGIN_NAME}.vst3")
add_library(kelvo_vst3 MODULE
    ${juce_vst3_client_sources}
    source/plugin/PluginFactory.cpp)
target_compile_definitions(kelvo_vst3 PRIVATE ${KELVO_VST3_FORMAT_DEFINITIONS})
# JUCE's factory is renamed inside its own unit; ours wraps it and is the
# one the module exports.
set_source_files_properties(${juce_vst3_client_sources} PROPERTIES
    COMPILE_DEFINITIONS "GetPluginFactory=juceGetPluginFactory"
    COMPILE_OPTIONS "-w")
target_link_libraries(kelvo_vst3 PRIVATE kelvo_gui)
target_link_options(kelvo_vst3 PRIVATE
    -Wl,--no-undefined
    "-Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/vst3-exports.map")
set_target_properties(kelvo_vst3 PROPERTIES
    OUTPUT_NAME "${KELVO_PLUGIN_NAME}"
    PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY "${KELVO_BUNDLE_DIR}/Contents/x86_64-linux"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/vst3-exports.map")
kelvo_own_target(kelvo_vst3)

# moduleinfo.json, written by JUCE's manifest helper run on the built bundle.
add_executable(juce_vst3_manifest_helper ${juce_vst3_manifest_helper_source})
target_include_directories(juce_vst3_manifest_helper SYSTEM PRIVATE "${JUCE_MODULES_DIR}" "${JUCE_VST3_SDK_DIR}")
target_compile_options(juce_vst3_manifest_helper PRIVATE -w)
target_link_libraries(juce_vst3_manifest_helper PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
kelvo_sanitize(juce_vst3_manifest_helper)
add_custom_command(TARGET kelvo_vst3 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${KELVO_BUNDLE_DIR}/Contents/Resources"
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 TSAN_OPTIONS=report_bugs=0
            $<TARGET_FILE:juce_vst3_manifest_helper> -create -version "${KELVO_VERSION}"
            -path "${KELVO_BUNDLE_DIR}"
            -output "${KELVO_BUNDLE_DIR}/Contents/Resources/moduleinfo.json"
    VERBATIM)
add_dependencies(kelvo_vst3 juce_vst3_manifest_helper)

# ---------------------------------------------------------------------------
# The LV2 bundle: Kelvo MIDI.lv2/Kelvo MIDI.so and its Turtle files, from the
# same processor and editor through JUCE's LV2 client (its Turtle writer
# patched to pass lv2_validate: cmake/patches/lv2-client-turtle.patch).
if(KELVO_BUILD_LV2)
set(KELVO_LV2_BUNDLE_DIR "${CMAKE_BINARY_DIR}/${KELVO_PLUGIN_NAME}.lv2")
set(KELVO_LV2_DEFINES_DIR "${CMAKE_BINARY_DIR}/generated-lv2")
# Written only when its content changes, so a configure does not rebuild the client.
file(CONFIGURE OUTPUT "${KELVO_LV2_DEFINES_DIR}/JuceLV2Defines.h"
     CONTENT "#pragma once\n#define JucePlugin_LV2URI \"${KELVO_LV2_URI}\"\n")
add_library(kelvo_lv2 MODULE ${juce_lv2_client_sources})
target_compile_definitions(kelvo_lv2 PRIVATE ${KELVO_LV2_FORMAT_DEFINITIONS})
target_include_directories(kelvo_lv2 SYSTEM PRIVATE "${KELVO_LV2_DEFINES_DIR}" "${JUCE_LV2_SDK_DIR}" "${JUCE_LV2_SDK_DIR}/lv2")
set_source_files_properties(${juce_lv2_client_sources} PROPERTIES COMPILE_OPTIONS "-w")
target_link_libraries(kelvo_lv2 PRIVATE kelvo_gui)
target_link_options(kelvo_lv2 PRIVATE
    -Wl,--no-undefined
    "-Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/lv2-exports.map")
set_target_properties(kelvo_lv2 PROPERTIES
    OUTPUT_NAME "${KELVO_PLUGIN_NAME}"
    PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY "${KELVO_LV2_BUNDLE_DIR}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/lv2-exports.map")
kelvo_own_target(kelvo_lv2)

# manifest.ttl, dsp.ttl and ui.ttl, written by JUCE's helper from the built
# plug-in (it asks the module to describe itself).
add_executable(juce_lv2_manifest_helper ${juce_lv2_manifest_helper_source})
target_compile_options(juce_lv2_manifest_helper PRIVATE -w)
target_link_libraries(juce_lv2_manifest_helper PRIVATE ${CMAKE_DL_LIBS})
kelvo_sanitize(juce_lv2_manifest_helper)
add_custom_command(TARGET kelvo_lv2 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 TSAN_OPTIONS=report_bugs=0
            $<TARGET_FILE:juce_lv2_manifest_helper> "$<TARGET_FILE:kelvo_lv2>"
    VERBATIM)
add_dependencies(kelvo_lv2 juce_lv2_manifest_helper)
endif()
