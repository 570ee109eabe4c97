#!/usr/bin/env bash
# Fetches the JUCE 8 module sources (Debian trixie's architecture-independent
# juce-modules-source-data) into a folder, without touching the system's apt
# configuration: a private apt setup names the trixie suite on the same mirror
# the machine already uses. Then applies our patches (PATCH_DIR/*.patch, -p1
# from the modules folder), as Debian patches its own packages.
#   usage: fetch-juce.sh DEBIAN_VERSION DEST_DIR [PATCH_DIR]
# (the version is the one cmake/JuceModules.cmake names)
set -euo pipefail

usage="usage: fetch-juce.sh DEBIAN_VERSION DEST_DIR [PATCH_DIR]"
JUCE_DEB_VERSION=${1:?$usage}
dest=${2:?$usage}
patch_dir=${3:-}
stamp="$dest/.juce-version"

patches=()
if [[ -n "$patch_dir" ]]; then
    shopt -s nullglob
    patches=("$patch_dir"/*.patch)
    shopt -u nullglob
fi
wanted="$JUCE_DEB_VERSION"
if ((${#patches[@]})); then
    wanted="$wanted $(cat "${patches[@]}" | sha256sum | cut -c1-16)"
fi

if [[ -f "$stamp" && "$(cat "$stamp")" == "$wanted" ]]; then
    exit 0
fi

# The Debian mirror this machine is configured with (deb822 or one-line form).
mirror=$(grep -h -E '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null \
           | awk '{print $2}' | grep -v -- '-security' | head -n 1 || true)
if [[ -z "$mirror" ]]; then
    mirror=$(grep -h -E '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
               | awk '{print $2}' | grep -v -- '-security' | grep -i debian | head -n 1 || true)
fi
if [[ -z "$mirror" ]]; then
    echo "fetch-juce: no Debian mirror found in the apt sources" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/etc/preferences.d" "$work/etc/sources.list.d"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
echo "deb [signed-by=$keyring] $mirror trixie main" > "$work/etc/sources.list"
aptopts=(
    -o "Dir::Etc::sourcelist=$work/etc/sources.list"
    -o "Dir::Etc::sourceparts=$work/etc/sources.list.d"
    -o "Dir::Etc::preferencesparts=$work/etc/preferences.d"
    -o "Dir::State::Lists=$work/lists"
    -o "Dir::Cache=$work/cache"
    -o "Dir::State::status=/var/lib/dpkg/status"
    -o "APT::Get::List-Cleanup=0"
    -o "Acquire::Languages=none"
    -o "APT::Sandbox::User=root"
)
apt-get "${aptopts[@]}" update -qq
( cd "$work" && apt-get "${aptopts[@]}" download -qq "juce-modules-source-data=$JUCE_DEB_VERSION" )

deb=$(ls "$work"/juce-modules-source-data_*.deb)
rm -rf "$dest"
mkdir -p "$dest"
dpkg -x "$deb" "$dest"
for p in "${patches[@]}"; do
    patch --quiet --forward -p1 -d "$dest/usr/share/juce/modules" < "$p"
    echo "fetch-juce: applied $(basename "$p")"
done
echo "$wanted" > "$stamp"
echo "fetch-juce: JUCE $JUCE_DEB_VERSION unpacked into $dest"
