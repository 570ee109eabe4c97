#!/usr/bin/env bash
# Builds the release and makes the Debian package from it with CPack:
# build/release/kelvo-midi_VERSION-1_amd64.deb (install it with apt).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$repo_root/scripts/install-deps.sh"
configure_and_build "$repo_root/build/release"
cpack -G DEB --config "$repo_root/build/release/CPackConfig.cmake" -B "$repo_root/build/release" >/dev/null
rm -rf "$repo_root/build/release/_CPack_Packages"
package=$(ls -t "$repo_root"/build/release/kelvo-midi_*_amd64.deb | head -n 1)
echo "Package: $package"
dpkg-deb -f "$package" Package Version Depends
