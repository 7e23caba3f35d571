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

expected=(usr/bin/portainerctl usr/share/man/man1/portainerctl.1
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

warnings=$(LC_ALL=C.UTF-8 groff -ww -man -Tutf8 "$root/usr/share/man/man1/portainerctl.1" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "groff warns: $warnings"

actions=$(bash -c 'source "$1"; COMP_WORDS=(portainerctl -a list_e); COMP_CWORD=2; _portainerctl
  printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/portainerctl")
[[ $actions == list_endpoints ]] || fail "completion offered: $actions"
echo "install_test: $mode ok"
