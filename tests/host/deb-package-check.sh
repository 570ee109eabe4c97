#!/usr/bin/env bash
# The Debian package, as a user gets it: CPack makes it from the release
# build; its name, control fields and file list are what docs/MANUAL.md says;
# dpkg installs it into a scratch root (its own database, so the machine's is
# never touched) and removes it again; the installed tools load the installed
# VST3 and LV2 bundles and convert the example to the same MIDI as the build's
# own tool and bundle; lintian reports no error.
#   usage: deb-package-check.sh BUILD_DIR EXAMPLE_WAV PACKAGE_VERSION BUILT_RENDER_TOOL LV2_URI
set -euo pipefail

build=${1:?build folder}
example=${2:?example recording}
version=${3:?package version}
built_render=${4:?kelvo-midi-render of the build}
lv2_uri=${5:?LV2 URI}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. Build it.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; fail "cpack could not make the package"; }
deb="$work/out/kelvo-midi_${version}_amd64.deb"
[[ -f $deb ]] || fail "no $(basename "$deb") in: $(ls "$work/out")"

# 2. Its control fields: name, version, architecture, and dependencies
#    (dpkg-shlibdeps' plus the libraries JUCE opens at run time) that name
#    real packages this machine satisfies, since it runs the same binaries.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == kelvo-midi ]] || fail "package name $(field Package)"
[[ $(field Version) == "$version" ]] || fail "version $(field Version)"
[[ $(field Architecture) == amd64 ]] || fail "architecture $(field Architecture)"
depends=$(field Depends)
depends_names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
for library in libc6 libstdc++6 libasound2 libfreetype6 libx11-6; do
    grep -qxF "$library" <<<"$depends_names" || fail "Depends lacks $library: $depends"
done
while read -r dependency; do
    name=${dependency%% *}
    installed=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || fail "Depends names $name, which is not a package here"
    if [[ $dependency =~ \(\>=\ ([^\)]+)\) ]]; then
        dpkg --compare-versions "$installed" ge "${BASH_REMATCH[1]}" \
            || fail "Depends wants $dependency, this machine has $installed"
    fi
done < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//')

# 3. Its files: the two bundles, the programs with their manual pages, the
#    licence texts, and nothing outside those folders.
dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' \
    | grep -v '/$' | sed 's|^\./|/|' | sort >"$work/files"
expected=(
    "/usr/bin/kelvo-midi"
    "/usr/bin/kelvo-midi-info"
    "/usr/bin/kelvo-midi-render"
    "/usr/lib/vst3/Kelvo MIDI.vst3/Contents/x86_64-linux/Kelvo MIDI.so"
    "/usr/lib/vst3/Kelvo MIDI.vst3/Contents/Resources/moduleinfo.json"
    "/usr/lib/lv2/Kelvo MIDI.lv2/Kelvo MIDI.so"
    "/usr/lib/lv2/Kelvo MIDI.lv2/manifest.ttl"
    "/usr/lib/lv2/Kelvo MIDI.lv2/dsp.ttl"
    "/usr/lib/lv2/Kelvo MIDI.lv2/ui.ttl"
    "/usr/share/doc/kelvo-midi/copyright"
    "/usr/share/doc/kelvo-midi/changelog.Debian.gz"
    "/usr/share/doc/kelvo-midi/JUCE.copyright"
    "/usr/share/doc/kelvo-midi/FFTW.copyright"
    "/usr/share/man/man1/kelvo-midi.1.gz"
    "/usr/share/man/man1/kelvo-midi-render.1.gz"
    "/usr/share/man/man1/kelvo-midi-info.1.gz"
)
for path in "${expected[@]}"; do
    grep -qxF "$path" "$work/files" || fail "the package lacks $path"
done
if grep -vE '^/usr/(bin/kelvo-midi[^/]*|lib/vst3/Kelvo MIDI\.vst3/.*|lib/lv2/Kelvo MIDI\.lv2/.*|share/doc/kelvo-midi/.*|share/man/man1/kelvo-midi[^/]*\.1\.gz)$' "$work/files"; then
    fail "files outside the package's folders (above)"
fi

# 4. Install it into a scratch root with a database of its own. The root's
#    libraries are the machine's (the programs run from it), so dependencies
#    are checked above rather than by this empty database.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
dpkg_opts=(--root="$root" --force-depends --force-script-chrootless)
[[ $(id -u) -eq 0 ]] || dpkg_opts+=(--force-not-root)
dpkg "${dpkg_opts[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
[[ $(dpkg-query --root="$root" -W -f='${Status}' kelvo-midi) == "install ok installed" ]] \
    || fail "dpkg does not list kelvo-midi as installed"

# 5. The installed programs load the installed bundles. A home of its own:
#    JUCE's LV2 host reads ~/.lv2 first, where a user's copy could stand in.
export HOME="$work/home"
mkdir -p "$HOME"
info=$("$root/usr/bin/kelvo-midi-info") || fail "the installed kelvo-midi-info failed"
grep -qxF "Bundle:    $root/usr/lib/vst3/Kelvo MIDI.vst3" <<<"$info" \
    || fail "the installed kelvo-midi-info did not load the installed VST3 by default: $(head -n 1 <<<"$info")"
grep -qxF "Name:      Kelvo MIDI" <<<"$info" || fail "no plug-in name from the installed VST3"
lv2_info=$("$root/usr/bin/kelvo-midi-info" "$root/usr/lib/lv2/Kelvo MIDI.lv2") \
    || fail "the installed kelvo-midi-info could not load the installed LV2"
grep -qxF "Name:      Kelvo MIDI" <<<"$lv2_info" || fail "no plug-in name from the installed LV2"
LV2_PATH="$root/usr/lib/lv2" lv2info "$lv2_uri" >"$work/lv2info.txt" 2>&1 \
    || { cat "$work/lv2info.txt" >&2; fail "lilv does not find the installed LV2 by its URI"; }

# As a user runs them: through PATH, from a folder of their own, with a copy
# of the plug-in in ~/.lv2 (the README's main command puts one there).
mkdir -p "$HOME/music" "$HOME/.lv2"
cp -r "$root/usr/lib/lv2/Kelvo MIDI.lv2" "$HOME/.lv2/"
cp "$example" "$HOME/music/take.wav"
cp "$example" "$HOME/music/take2.wav"
(
    cd "$HOME/music"
    export PATH="$root/usr/bin:$PATH"
    kelvo-midi-info | grep -qxF "Bundle:    $root/usr/lib/vst3/Kelvo MIDI.vst3" \
        || fail "kelvo-midi-info through PATH did not load the installed VST3"
    kelvo-midi-render take.wav -o take.mid --quiet || fail "kelvo-midi-render through PATH failed"
    kelvo-midi-render take.wav take2.wav -o midi/ --quiet || fail "a batch through PATH failed"
    [[ -s midi/take.mid && -s midi/take2.mid ]] || fail "a batch through PATH wrote no files"
    kelvo-midi-render take.wav -o take-lv2.mid --quiet --plugin "$root/usr/lib/lv2/Kelvo MIDI.lv2" 2>"$work/lv2.err" \
        || { cat "$work/lv2.err" >&2; fail "the installed LV2 named by path did not load beside a copy in ~/.lv2"; }
    [[ ! -s $work/lv2.err ]] || { cat "$work/lv2.err" >&2; fail "loading the LV2 by path printed warnings"; }
)

# The shipped programs and plug-ins name no folder of the machine that built them.
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
while IFS= read -r -d '' binary; do
    if strings -a "$binary" | grep -qF -e "$build" -e "$source_dir" -e "/.cache/kelvo-midi"; then
        fail "$(basename "$binary") carries a path of the build machine: $(strings -a "$binary" | grep -F -e "$build" -e "$source_dir" -e "/.cache/kelvo-midi" | head -n 3)"
    fi
done < <(find "$root/usr/bin" "$root/usr/lib" -type f \( -perm -u+x -o -name '*.so' \) -print0)

"$built_render" "$example" -o "$work/built.mid" --quiet
"$root/usr/bin/kelvo-midi-render" "$example" -o "$work/installed-vst3.mid" --quiet
"$root/usr/bin/kelvo-midi-render" "$example" -o "$work/installed-lv2.mid" --quiet \
    --plugin "$root/usr/lib/lv2/Kelvo MIDI.lv2"
cmp -s "$work/built.mid" "$work/installed-vst3.mid" || fail "the installed VST3 converts the example differently from the build's"
cmp -s "$work/built.mid" "$work/installed-lv2.mid" || fail "the installed LV2 converts the example differently from the build's VST3"
cmp -s "$work/built.mid" "$HOME/music/take.mid" || fail "the installed tool through PATH converts the example differently"

# 6. Removing it leaves none of its files.
dpkg "${dpkg_opts[@]}" -r kelvo-midi >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r failed"; }
left=$(find "$root/usr" -type f 2>/dev/null || true)
[[ -z $left ]] || fail "files left after removal: $left"

# 7. Debian's own checker: warnings are shown, errors fail.
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt" >&2; fail "lintian reports errors"; }
grep -v 'root privileges' "$work/lintian.txt" || true
echo "kelvo-midi_${version}_amd64.deb: built, installed, loaded, removed; lintian: no error"
