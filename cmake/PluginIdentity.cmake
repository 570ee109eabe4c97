# What a host sees of the plug-in: the definitions JUCE's plug-in client reads.
# Only the VST3 client unit and our own code are compiled with them.

set(KELVO_PLUGIN_NAME "Kelvo MIDI")
set(KELVO_VENDOR "Kelvo Audio")
set(KELVO_VENDOR_SITE "kelvoaudio.com")
# KELVO_VERSION comes from the VERSION file (see CMakeLists.txt); hosts
# compare the code: major, minor and patch, a byte each.
foreach(part MAJOR MINOR PATCH)
    set(version_${part} "${PROJECT_VERSION_${part}}")
    if(version_${part} STREQUAL "")
        set(version_${part} 0)
    endif()
endforeach()
math(EXPR KELVO_VERSION_CODE "(${version_MAJOR} << 16) | (${version_MINOR} << 8) | ${version_PATCH}" OUTPUT_FORMAT HEXADECIMAL)
set(KELVO_VST3_SDK_VERSION "VST 3.8.0")

set(KELVO_PLUGIN_DEFINITIONS
    JucePlugin_Enable_IAA=0
    JucePlugin_Enable_ARA=0
    "JucePlugin_Name=\"${KELVO_PLUGIN_NAME}\""
    "JucePlugin_Desc=\"${KELVO_PLUGIN_NAME}\""
    "JucePlugin_Manufacturer=\"${KELVO_VENDOR}\""
    "JucePlugin_ManufacturerWebsite=\"${KELVO_VENDOR_SITE}\""
    "JucePlugin_ManufacturerEmail=\"\""
    JucePlugin_ManufacturerCode=0x4b6c766f    # "Klvo"
    JucePlugin_PluginCode=0x4b61746d          # "Katm"
    JucePlugin_IsSynth=0
    JucePlugin_WantsMidiInput=0
    JucePlugin_ProducesMidiOutput=1
    JucePlugin_IsMidiEffect=0
    JucePlugin_EditorRequiresKeyboardFocus=0
    JucePlugin_Version=${KELVO_VERSION}
    JucePlugin_VersionCode=${KELVO_VERSION_CODE}
    "JucePlugin_VersionString=\"${KELVO_VERSION}\""
    JucePlugin_VSTUniqueID=JucePlugin_PluginCode
    JucePlugin_VSTCategory=kPlugCategEffect
    "JucePlugin_Vst3Category=\"Fx\""
    JucePlugin_Vst3ComponentFlags=0
    JucePlugin_VSTNumMidiInputs=16
    JucePlugin_VSTNumMidiOutputs=16
    "kVstVersionString=\"${KELVO_VST3_SDK_VERSION}\"")

# Which wrapper a plug-in client unit builds: given to that unit's target
# only, so one processor serves every format.
set(KELVO_FORMAT_FLAGS_OFF
    JucePlugin_Build_VST=0 JucePlugin_Build_AU=0 JucePlugin_Build_AUv3=0
    JucePlugin_Build_AAX=0 JucePlugin_Build_Unity=0)
set(KELVO_VST3_FORMAT_DEFINITIONS ${KELVO_FORMAT_FLAGS_OFF} JucePlugin_Build_VST3=1 JucePlugin_Build_LV2=0 JucePlugin_Build_Standalone=0)
set(KELVO_LV2_FORMAT_DEFINITIONS ${KELVO_FORMAT_FLAGS_OFF} JucePlugin_Build_VST3=0 JucePlugin_Build_LV2=1 JucePlugin_Build_Standalone=0)
set(KELVO_STANDALONE_FORMAT_DEFINITIONS ${KELVO_FORMAT_FLAGS_OFF} JucePlugin_Build_VST3=0 JucePlugin_Build_LV2=0 JucePlugin_Build_Standalone=1)

# The LV2 plug-in's URI, an identifier in the vendor's own namespace (never
# fetched): saved in hosts' sessions, so it never changes.
set(KELVO_LV2_URI "https://${KELVO_VENDOR_SITE}/plugins/kelvo-midi")
