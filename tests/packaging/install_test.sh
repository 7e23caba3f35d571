#!/usr/bin/env bash
# Installs the build into a temporary root ("install": cmake --install; "package": the Debian
# package CPack builds, unpacked) and runs the installed program from there.
set -euo pipefail

mode=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir "$root"

fail() {
  echo "install_test: $*" >&2
  exit 1
}

case $mode in
  install)
    cmake --install "$build" --prefix "$root/usr" >/dev/null
    ;;
  package)
    (cd "$work" && cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >/dev/null)
    deb=$(ls "$work"/out/portainerctl_*.deb)
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libc6 libcurl4 libncursesw6 libuuid1; do
      [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
    done
    dpkg-deb -x "$deb" "$root"
    dpkg-deb -c "$deb" | grep -q portainer-sim && fail "the simulator is in the package"
    ;;
  *)
    fail "usage: install_test.sh install|package BUILD_DIR"
    ;;
esac

man_page=usr/share/man/man1/portainerctl.1.gz
changelog=usr/share/doc/portainerctl/changelog.gz
expected=(usr/bin/portainerctl "$man_page" "$changelog" usr/share/doc/portainerctl/copyright
  usr/share/bash-completion/completions/portainerctl usr/share/zsh/vendor-completions/_portainerctl)
for file in "${expected[@]}"; do
  [[ -f $root/$file ]] || fail "missing $file"
done
installed=$(cd "$root" && find . -type f | sort | sed 's|^\./||')
[[ $installed == "$(printf '%s\n' "${expected[@]}" | sort)" ]] ||
  fail "unexpected files installed: $installed"

# No setting, no secret store: --help and --version need neither.
program=$root/usr/bin/portainerctl
env -i HOME="$root" "$program" --help | grep -q -- "--dry-run" || fail "--help lacks --dry-run"
version=$(env -i HOME="$root" "$program" --version)
[[ $version =~ ^portainerctl\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed: $version"

# Compressed as `gzip -9n` does: no file name and no time in the header (flags and time all zero),
# so the same sources give the same files.
for file in "$man_page" "$changelog"; do
  header=$(od -An -tx1 -N8 "$root/$file" | tr -d ' ')
  [[ $header == 1f8b080000000000 ]] || fail "$file: not gzip -n (header $header)"
done
newest=$(zcat "$root/$changelog" | sed -n 1p)
[[ $newest == "portainerctl (${version#portainerctl }) "* ]] ||
  fail "the changelog's newest entry is not $version: $newest"

warnings=$(zcat "$root/$man_page" | LC_ALL=C.UTF-8 groff -ww -man -Tutf8 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "groff warns: $warnings"
found=$(man -M "$root/usr/share/man" -w portainerctl)
[[ $found == "$root/$man_page" ]] || fail "man portainerctl finds: $found"
MANWIDTH=80 man -M "$root/usr/share/man" -P cat portainerctl 2>/dev/null | grep -- "--dry-run" >/dev/null ||
  fail "man portainerctl does not show the page"

actions=$(bash -c 'source "$1"; COMP_WORDS=(portainerctl -a list_e); COMP_CWORD=2; _portainerctl
  printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/portainerctl")
[[ $actions == list_endpoints ]] || fail "completion offered: $actions"
echo "install_test: $mode ok"
