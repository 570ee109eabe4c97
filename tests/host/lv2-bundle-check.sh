#!/usr/bin/env bash
# The LV2 bundle as the LV2 project's own tools see it: lv2_validate finds no
# error in its Turtle, lv2info (lilv, reading only this bundle) lists the
# plug-in with its name, vendor, audio ports, atom ports and window, and the
# bundle declares every parameter with the VST3's name, default and range.
#   usage: lv2-bundle-check.sh BUNDLE_DIR URI PARAMETER_TABLE_TOOL
set -euo pipefail
usage="usage: lv2-bundle-check.sh BUNDLE_DIR URI PARAMETER_TABLE_TOOL"
bundle=${1:?$usage}
uri=${2:?$usage}
parameter_table=${3:?$usage}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# lv2_validate splits its arguments on spaces; the copy's name has none.
cp -r "$bundle" "$work/kelvo-midi.lv2"

fail() { echo "lv2-bundle-check: $*" >&2; exit 1; }

validation=$(cd "$work" && lv2_validate kelvo-midi.lv2/*.ttl 2>&1) || fail "lv2_validate failed: $validation"
grep -q "Found 0 errors" <<<"$validation" || { grep -v '^Skipping' <<<"$validation" >&2; fail "lv2_validate reports errors"; }

info=$(LV2_PATH="$work" lv2info "$uri" 2>&1) || fail "lv2info does not find $uri: $info"
expect() { grep -q -- "$1" <<<"$info" || { echo "$info" >&2; fail "lv2info shows no '$1'"; }; }
expect "Name: *Kelvo MIDI"
expect "Author: *Kelvo Audio"
expect "Symbol: *audio_in_1"
expect "Symbol: *audio_out_2"
expect "atom#AtomPort"
expect "ui#X11UI"
# Every parameter of the plug-in's table, declared as an lv2:Parameter with
# its label, default and range (plain values). The device choice's top
# depends on the MIDI devices the build machine had, so only its bottom is
# checked.
table=$("$parameter_table")
[[ -n $table ]] || fail "the parameter table tool printed nothing"
declared=$(awk '/^plug:[A-Za-z_]+$/ { id = substr ($1, 6) }
                /^\trdfs:label/ { sub (/^\trdfs:label /, ""); sub (/ ;$/, ""); label[id] = $0 }
                /^\tlv2:(default|minimum|maximum)/ { v = $2; sub (/ ?[;.]$/, "", v); value[id, $1] = v }
                END { for (i in label) print i "|" label[i] "|" value[i, "lv2:default"] "|" value[i, "lv2:minimum"] "|" value[i, "lv2:maximum"] }' \
           "$work/kelvo-midi.lv2/dsp.ttl")
while IFS='|' read -r id label def min max; do
    line=$(grep "^$id|" <<<"$declared") || fail "parameter $id is not declared"
    IFS='|' read -r _ got_label got_def got_min got_max <<<"$line"
    [[ $got_label == "\"$label\"" && $got_def == "$def" && $got_min == "$min" && ( -z $max || $got_max == "$max" ) ]] \
        || fail "parameter $id declared as $line, expected $label, default $def, range $min..${max:-any}"
done <<<"$table"
echo "lv2-bundle-check: valid, and lilv lists $uri"
