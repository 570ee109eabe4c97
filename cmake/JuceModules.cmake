# Builds the JUCE 8 modules from Debian's juce-modules-source-data without
# JUCE's own CMake API (which needs juceaide, not installable on bookworm).
#
# Targets made here:
#   juce_core_audio        core and audio basics (what the DSP layer links)
#   juce_base              events .. gui_extra, audio devices, dsp
#   juce_formats_plugin    juce_audio_formats with WAV and AIFF only
#   juce_formats_tools     juce_audio_formats with FLAC, Ogg Vorbis and MP3 too
#   juce_processors_plugin juce_audio_processors as a plug-in uses it (no hosting)
#   juce_processors_host   juce_audio_processors with VST3 hosting, for the test
#                          host and the offline renderer
#   juce_vst3_client_sources  (variable) the VST3 client unit, compiled by the
#                          plug-in target with the plug-in's identity
#
# None of these carries the plug-in's identity, so changing it does not
# rebuild JUCE.

# The one place the JUCE version is named: Debian's juce-modules-source-data.
set(KELVO_JUCE_VERSION "8.0.6+ds-2")
set(KELVO_JUCE_MODULES_DIR "" CACHE PATH
    "A JUCE ${KELVO_JUCE_VERSION} modules folder to build from instead of fetching one (cmake/patches applied)")
file(GLOB KELVO_JUCE_PATCHES "${CMAKE_SOURCE_DIR}/cmake/patches/*.patch")

if(KELVO_JUCE_MODULES_DIR)
    set(JUCE_MODULES_DIR "${KELVO_JUCE_MODULES_DIR}")
    # Our patches change what hosts see; a tree without them would build a
    # different plug-in, so say so instead of building it.
    foreach(juce_patch IN LISTS KELVO_JUCE_PATCHES)
        execute_process(
            COMMAND patch --dry-run --reverse --force --silent -p1 -d "${JUCE_MODULES_DIR}" -i "${juce_patch}"
            RESULT_VARIABLE patch_applied OUTPUT_QUIET ERROR_QUIET)
        if(NOT patch_applied EQUAL 0)
            message(FATAL_ERROR "KELVO_JUCE_MODULES_DIR: ${juce_patch} is not applied to ${JUCE_MODULES_DIR}")
        endif()
    endforeach()
else()
    set(KELVO_DEPS_DIR "$ENV{HOME}/.cache/kelvo-midi" CACHE PATH "Where third-party sources are unpacked")
    set(JUCE_UNPACK_DIR "${KELVO_DEPS_DIR}/juce-${KELVO_JUCE_VERSION}")
    execute_process(
        COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/fetch-juce.sh" "${KELVO_JUCE_VERSION}" "${JUCE_UNPACK_DIR}" "${CMAKE_SOURCE_DIR}/cmake/patches"
        RESULT_VARIABLE fetch_result)
    if(NOT fetch_result EQUAL 0)
        message(FATAL_ERROR "Could not fetch JUCE ${KELVO_JUCE_VERSION} (scripts/fetch-juce.sh)")
    endif()
    set(JUCE_MODULES_DIR "${JUCE_UNPACK_DIR}/usr/share/juce/modules")
endif()
# Re-run the fetch (and patching) or the check when a patch changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KELVO_JUCE_PATCHES})

set(JUCE_VST3_SDK_DIR "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")

find_package(PkgConfig REQUIRED)
pkg_check_modules(JUCE_SYS REQUIRED IMPORTED_TARGET freetype2 fontconfig alsa libpng zlib)
find_package(JPEG REQUIRED)
find_package(Threads REQUIRED)

set(JUCE_COMMON_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_USE_DARK_SPLASH_SCREEN=1
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_PLUGINHOST_AU=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_VST=0
    JUCE_MODULE_AVAILABLE_juce_core=1
    JUCE_MODULE_AVAILABLE_juce_events=1
    JUCE_MODULE_AVAILABLE_juce_data_structures=1
    JUCE_MODULE_AVAILABLE_juce_graphics=1
    JUCE_MODULE_AVAILABLE_juce_gui_basics=1
    JUCE_MODULE_AVAILABLE_juce_gui_extra=1
    JUCE_MODULE_AVAILABLE_juce_audio_basics=1
    JUCE_MODULE_AVAILABLE_juce_audio_devices=1
    JUCE_MODULE_AVAILABLE_juce_audio_formats=1
    JUCE_MODULE_AVAILABLE_juce_audio_processors=1
    JUCE_MODULE_AVAILABLE_juce_dsp=1
    $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1>)

# JUCE's own warnings are not ours to fix: its headers come in as system
# headers and its units build with warnings off.
function(kelvo_juce_library name)
    add_library(${name} STATIC ${ARGN})
    target_include_directories(${name} SYSTEM PUBLIC "${JUCE_MODULES_DIR}" "${JUCE_VST3_SDK_DIR}")
    target_compile_definitions(${name} PUBLIC ${JUCE_COMMON_DEFINITIONS})
    target_compile_options(${name} PRIVATE -w)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                             CXX_VISIBILITY_PRESET hidden
                                             C_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
    if(KELVO_SANITIZE STREQUAL "fuzzer")
        # Fuzzing reaches into the framework's own readers of stored data:
        # they get coverage and address checks too (not UBSan, whose
        # findings in JUCE's own code are not ours to act on).
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link,address)
    endif()
endfunction()

set(M "${JUCE_MODULES_DIR}")
# What the DSP layer may use: no events, no graphics, no devices.
kelvo_juce_library(juce_core_audio
    ${M}/juce_core/juce_core.cpp
    ${M}/juce_core/juce_core_CompilationTime.cpp
    ${M}/juce_audio_basics/juce_audio_basics.cpp)
find_package(ZLIB REQUIRED)   # Debian's JUCE sources use the system's zlib
target_link_libraries(juce_core_audio PUBLIC ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS} rt)

kelvo_juce_library(juce_base
    ${M}/juce_events/juce_events.cpp
    ${M}/juce_data_structures/juce_data_structures.cpp
    ${M}/juce_graphics/juce_graphics.cpp
    ${M}/juce_graphics/juce_graphics_Harfbuzz.cpp
    ${M}/juce_graphics/juce_graphics_Sheenbidi.c
    ${M}/juce_gui_basics/juce_gui_basics.cpp
    ${M}/juce_gui_extra/juce_gui_extra.cpp
    ${M}/juce_audio_devices/juce_audio_devices.cpp
    ${M}/juce_dsp/juce_dsp.cpp)
target_link_libraries(juce_base PUBLIC juce_core_audio PkgConfig::JUCE_SYS JPEG::JPEG Threads::Threads ${CMAKE_DL_LIBS} rt)
target_compile_definitions(juce_base PRIVATE JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0 JUCE_USE_MP3AUDIOFORMAT=0
    # JACK for the standalone app's audio; JUCE loads libjack at run time,
    # and only when a JACK device is asked for (the plug-ins never do).
    JUCE_JACK=1 "JUCE_JACK_CLIENT_NAME=\"Kelvo MIDI\"")

# Audio file formats in two flavours: the plug-in reads no files (WAV and
# AIFF only, as before); the command-line tools also read FLAC, Ogg Vorbis
# and MP3 with JUCE's own decoders.
kelvo_juce_library(juce_formats_plugin ${M}/juce_audio_formats/juce_audio_formats.cpp)
target_compile_definitions(juce_formats_plugin PUBLIC JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0 JUCE_USE_MP3AUDIOFORMAT=0)
target_link_libraries(juce_formats_plugin PUBLIC juce_base)

# Debian's JUCE sources leave out the bundled FLAC and Vorbis code: the
# system's libraries serve instead (the tools only; the bundle needs none).
pkg_check_modules(JUCE_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
kelvo_juce_library(juce_formats_tools ${M}/juce_audio_formats/juce_audio_formats.cpp)
target_compile_definitions(juce_formats_tools PUBLIC JUCE_USE_FLAC=1 JUCE_USE_OGGVORBIS=1 JUCE_USE_MP3AUDIOFORMAT=1
                                                     JUCE_INCLUDE_FLAC_CODE=0 JUCE_INCLUDE_OGGVORBIS_CODE=0)
target_link_libraries(juce_formats_tools PUBLIC juce_base PkgConfig::JUCE_CODECS)

set(JUCE_PROCESSORS_SOURCES
    ${M}/juce_audio_processors/juce_audio_processors.cpp
    ${M}/juce_audio_processors/juce_audio_processors_ara.cpp
    ${M}/juce_audio_processors/juce_audio_processors_lv2_libs.cpp)

kelvo_juce_library(juce_processors_plugin ${JUCE_PROCESSORS_SOURCES})
target_compile_definitions(juce_processors_plugin PUBLIC JUCE_PLUGINHOST_VST3=0 JUCE_PLUGINHOST_LV2=0)
target_link_libraries(juce_processors_plugin PUBLIC juce_formats_plugin)

kelvo_juce_library(juce_processors_host ${JUCE_PROCESSORS_SOURCES})
target_compile_definitions(juce_processors_host PUBLIC JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LV2=1)
# JUCE's bundled LV2 host libraries (lilv, serd, sord, sratom), as JUCE's own
# CMake finds them.
set(lv2_sdk "${M}/juce_audio_processors/format_types/LV2_SDK")
target_include_directories(juce_processors_host SYSTEM PRIVATE
    "${lv2_sdk}" "${lv2_sdk}/lv2" "${lv2_sdk}/serd" "${lv2_sdk}/sord" "${lv2_sdk}/sord/src"
    "${lv2_sdk}/sratom" "${lv2_sdk}/lilv" "${lv2_sdk}/lilv/src")
target_link_libraries(juce_processors_host PUBLIC juce_formats_tools)

# The standalone app's window and device settings.
kelvo_juce_library(juce_audio_utils_app ${M}/juce_audio_utils/juce_audio_utils.cpp)
target_compile_definitions(juce_audio_utils_app PUBLIC JUCE_MODULE_AVAILABLE_juce_audio_utils=1)
target_link_libraries(juce_audio_utils_app PUBLIC juce_processors_plugin)

set(juce_standalone_client_sources ${M}/juce_audio_plugin_client/juce_audio_plugin_client_Standalone.cpp)
set(juce_vst3_client_sources ${M}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp)
set(juce_vst3_manifest_helper_source ${M}/juce_audio_plugin_client/VST3/juce_VST3ManifestHelper.cpp)
set(juce_lv2_client_sources ${M}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp)
set(juce_lv2_manifest_helper_source ${M}/juce_audio_plugin_client/LV2/juce_LV2ManifestHelper.cpp)
set(JUCE_LV2_SDK_DIR "${M}/juce_audio_processors/format_types/LV2_SDK")
unset(M)
