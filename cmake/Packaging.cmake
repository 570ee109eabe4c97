# The Debian package: `cpack -G DEB` in the release build makes
# kelvo-midi_VERSION-1_amd64.deb with the VST3 bundle in /usr/lib/vst3, the LV2
# bundle in /usr/lib/lv2, the app and the converter tools in /usr/bin, and the
# licence texts in /usr/share/doc/kelvo-midi.

set(KELVO_PACKAGE_NAME "kelvo-midi")
set(KELVO_PACKAGE_REVISION 1)
set(KELVO_PACKAGE_MAINTAINER "${KELVO_VENDOR} <support@${KELVO_VENDOR_SITE}>")
# What the binaries are distributed under: they contain JUCE's modules under
# JUCE's open-source licence (AGPLv3) and FFTW (GPL-2+), so the package as a
# whole is under the AGPLv3.
set(KELVO_PACKAGE_LICENSE "AGPL-3")

# Texts of the parts compiled into the binaries. JUCE's is Debian's own record
# for the JUCE modules we build from (it covers the VST3 and LV2 SDKs and the
# other sources JUCE carries); the others come with the build machine's
# packages.
set(kelvo_third_party_texts
    "JUCE.copyright=${JUCE_MODULES_DIR}/../../doc/juce-modules-source-data/copyright"
    "FFTW.copyright=/usr/share/doc/libfftw3-dev/copyright"
    "Boost.copyright=/usr/share/doc/libboost-dev/copyright"
    "Audiowide-OFL.txt=${CMAKE_SOURCE_DIR}/resources/Audiowide-OFL.txt")

set(kelvo_doc_dir "${CMAKE_BINARY_DIR}/package-doc")
set(kelvo_missing_texts "")
foreach(entry IN LISTS kelvo_third_party_texts)
    string(REGEX REPLACE "=.*" "" name "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
    if(EXISTS "${path}")
        configure_file("${path}" "${kelvo_doc_dir}/${name}" COPYONLY)
    else()
        list(APPEND kelvo_missing_texts "${path}")
    endif()
endforeach()

if(kelvo_missing_texts)
    message(STATUS "No Debian package: licence texts not found: ${kelvo_missing_texts}")
    return()
endif()

# The changelog's date is the last commit's, so that building the same
# source makes the same package; outside a git checkout, the time of configuring.
execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" log -1 --format=%cD
                OUTPUT_VARIABLE KELVO_PACKAGE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE kelvo_git_result ERROR_QUIET)
if(NOT kelvo_git_result EQUAL 0 OR KELVO_PACKAGE_DATE STREQUAL "")
    string(TIMESTAMP KELVO_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
set(KELVO_PACKAGE_VERSION "${KELVO_VERSION}-${KELVO_PACKAGE_REVISION}")
configure_file("${CMAKE_SOURCE_DIR}/packaging/copyright.in" "${kelvo_doc_dir}/copyright" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in" "${kelvo_doc_dir}/changelog.Debian" @ONLY)
add_custom_command(OUTPUT "${kelvo_doc_dir}/changelog.Debian.gz"
    COMMAND gzip -9nc "${kelvo_doc_dir}/changelog.Debian" > "${kelvo_doc_dir}/changelog.Debian.gz"
    DEPENDS "${kelvo_doc_dir}/changelog.Debian"
    VERBATIM)
# Manual pages for the programs, written from each program's own
# command-line table (apps/*/Program.cpp) and compressed as Debian installs
# them. The date honours SOURCE_DATE_EPOCH.
string(TIMESTAMP kelvo_man_date "%B %Y" UTC)
set(kelvo_programs kelvo-midi kelvo-midi-render kelvo-midi-info)
set(kelvo_man_pages "")
file(MAKE_DIRECTORY "${kelvo_doc_dir}/man")
foreach(program IN LISTS kelvo_programs)
    set(page "${kelvo_doc_dir}/man/${program}.1")
    add_custom_command(OUTPUT "${page}.gz"
        COMMAND kelvo-man-page ${program} "${KELVO_VERSION}" "${kelvo_man_date}" "${page}"
        COMMAND gzip -9nf "${page}"
        DEPENDS kelvo-man-page
        VERBATIM)
    list(APPEND kelvo_man_pages "${page}.gz")
endforeach()
add_custom_target(kelvo_package_doc ALL DEPENDS "${kelvo_doc_dir}/changelog.Debian.gz" ${kelvo_man_pages})

# The bundles: their libraries as installed targets (so CPack strips them;
# loaded, not run: no executable bit), the rest of each bundle as it was built.
set(kelvo_module_permissions PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(kelvo_vst3_dir "lib/vst3/${KELVO_PLUGIN_NAME}.vst3")
install(TARGETS kelvo_vst3 LIBRARY DESTINATION "${kelvo_vst3_dir}/Contents/x86_64-linux" ${kelvo_module_permissions})
install(DIRECTORY "${KELVO_BUNDLE_DIR}/" DESTINATION "${kelvo_vst3_dir}" PATTERN "*.so" EXCLUDE)
if(KELVO_BUILD_LV2)
    set(kelvo_lv2_dir "lib/lv2/${KELVO_PLUGIN_NAME}.lv2")
    install(TARGETS kelvo_lv2 LIBRARY DESTINATION "${kelvo_lv2_dir}" ${kelvo_module_permissions})
    install(DIRECTORY "${KELVO_LV2_BUNDLE_DIR}/" DESTINATION "${kelvo_lv2_dir}" PATTERN "*.so" EXCLUDE)
endif()
install(TARGETS ${kelvo_programs} RUNTIME DESTINATION bin)
install(FILES ${kelvo_man_pages} DESTINATION share/man/man1)
install(FILES
    "${kelvo_doc_dir}/copyright"
    "${kelvo_doc_dir}/changelog.Debian.gz"
    "${kelvo_doc_dir}/JUCE.copyright"
    "${kelvo_doc_dir}/FFTW.copyright"
    "${kelvo_doc_dir}/Boost.copyright"
    "${kelvo_doc_dir}/Audiowide-OFL.txt"
    DESTINATION share/doc/${KELVO_PACKAGE_NAME})

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${KELVO_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "${KELVO_VENDOR}")
set(CPACK_PACKAGE_VERSION "${KELVO_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monophonic audio to MIDI, as a VST3 and LV2 plug-in and an app")
set(CPACK_PACKAGE_DESCRIPTION
    "Kelvo MIDI turns a monophonic signal (a voice, a bass line, any single-note
instrument) into MIDI in real time: notes, pitch bend, a level controller and a
modulation controller, sent to the host and optionally to a MIDI device.
.
This package holds the VST3 and LV2 plug-ins, the standalone app kelvo-midi
(ALSA or JACK) and the command-line converter kelvo-midi-render with
kelvo-midi-info.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${KELVO_PACKAGE_REVISION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${KELVO_VENDOR_SITE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X11 libraries (the plug-in window) and JACK at run time, so
# dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrandr2, libxcursor1, libxinerama1")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
include(CPack)
