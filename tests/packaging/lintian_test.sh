#!/usr/bin/env bash
# Builds the Debian package with CPack from the build folder and fails on any error or warning
# lintian reports about it, on a missing hardening feature, and on a missing Recommends (git) or
# Suggests (bash-completion); other informational and pedantic notes do not fail.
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
# The hardening the build promises shows in the binary: lintian names each missing piece in an
# informational tag, which only -I shows.
notes=$(lintian -I --pedantic "$deb" 2>/dev/null || true)
missing=$(grep -oE 'hardening-no-[a-z-]+' <<<"$notes" | sort -u || true)
if [[ -n "$missing" ]]; then
  echo "lintian_test: the program lacks hardening:" $missing >&2
  exit 1
fi
fields=$(dpkg-deb --field "$deb" Recommends Suggests)
for field in "Recommends: git" "Suggests: bash-completion"; do
  if ! grep -qx "$field" <<<"$fields"; then
    echo "lintian_test: the package does not declare '$field'" >&2
    exit 1
  fi
done
echo "lintian_test: ok"
