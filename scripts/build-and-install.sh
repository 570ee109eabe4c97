#!/usr/bin/env bash
# Builds Kelvo MIDI, installs the VST3 bundle into ~/.vst3 and the LV2 bundle
# into ~/.lv2, and shows what a host sees of it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$repo_root/scripts/install-deps.sh"
configure_and_build "$repo_root/build/release"

bundle="$repo_root/build/release/Kelvo MIDI.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Kelvo MIDI.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo
echo "Installed: $HOME/.vst3/Kelvo MIDI.vst3"

lv2_bundle="$repo_root/build/release/Kelvo MIDI.lv2"
mkdir -p "$HOME/.lv2"
rm -rf "$HOME/.lv2/Kelvo MIDI.lv2"
cp -r "$lv2_bundle" "$HOME/.lv2/"
echo "Installed: $HOME/.lv2/Kelvo MIDI.lv2"

mkdir -p "$HOME/.local/bin"
install -m 755 "$repo_root/build/release/kelvo-midi" "$HOME/.local/bin/kelvo-midi"
echo "Installed: $HOME/.local/bin/kelvo-midi (the standalone app)"
echo
"$repo_root/build/release/kelvo-midi-info" "$HOME/.vst3/Kelvo MIDI.vst3"

echo
echo "Converting the bundled example (resources/example.wav) with the installed plug-in:"
"$repo_root/build/release/kelvo-midi-render" "$repo_root/resources/example.wav" \
    -o "$repo_root/build/example.mid" --plugin "$HOME/.vst3/Kelvo MIDI.vst3" --print-notes
