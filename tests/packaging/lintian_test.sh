#!/usr/bin/env bash
# Builds the Debian package with CPack from the build folder and fails on any error or warning
# lintian reports about it (informational and pedantic notes do not fail).
set -euo pipefail

build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v lintian >/dev/null || {
  echo "lintian_test: lintian is not installed (scripts/install-deps installs it)" >&2
  exit 1
}
(cd "$work" && cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$work"/out/portainerctl_*.deb)
# lintian warns that it runs as root; that note is not about the package.
if ! lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2); then
  echo "lintian_test: lintian reports errors or warnings about $(basename "$deb")" >&2
  exit 1
fi
echo "lintian_test: ok"
