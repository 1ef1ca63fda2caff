# Shared by the scripts in this folder. Source it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/norvalib

# Installs those of the named Debian packages that are missing, or says which they are and stops.
need() {
  local package missing=() as_root=()
  for package in "$@"; do
    dpkg-query -W -f '${Status}\n' "$package" 2>/dev/null | grep -q 'ok installed' ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0

  if ((EUID != 0)); then
    as_root=(sudo -n)
    if ! sudo -n true 2>/dev/null; then
      echo "These Debian packages are needed. As root:" >&2
      [[ ${missing[*]} != *:i386* ]] || echo "  dpkg --add-architecture i386" >&2
      echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
  fi

  echo "Installing Debian packages: ${missing[*]}" >&2
  [[ ${missing[*]} != *:i386* ]] || "${as_root[@]}" dpkg --add-architecture i386
  "${as_root[@]}" apt-get -qq update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -qq install --no-install-recommends "${missing[@]}" >/dev/null
}

# usage: private_apt EDIT ARGUMENT...
# Runs apt-get in the current folder, on a copy of the machine's own package sources to which the sed
# script EDIT has been applied. It changes no system file.
private_apt() {
  local edit=$1 file
  shift
  mkdir -p sources lists/partial
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.{list,sources}; do
    [[ ! -f $file ]] || sed -E "$edit" "$file" >"sources/${file##*/}"
  done
  local apt=(apt-get -qq -o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$PWD/sources"
    -o "Dir::State::lists=$PWD/lists" -o "Dir::Cache=$PWD" -o "APT::Sandbox::User=$(id -un)")
  # A third-party source that has nothing of the kind must not stop us.
  "${apt[@]}" update || true
  "${apt[@]}" "$@"
}

# Some virtual machines cannot execute 32-bit programs; Wine is then run under QEMU.
runs_32_bit_programs() { /usr/lib/wine/wine --version &>/dev/null; }

# Before version 8 the threads of an emulated program share their segment descriptors, which Wine
# does not survive. Debian 12 has a later version among its backports.
fetch_qemu() (
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cd "$work"
  echo "Unpacking Debian's qemu-user in $cache" >&2
  package=qemu-user
  ! grep -q bookworm /etc/os-release || package+=/bookworm-backports
  private_apt 's/bookworm-updates/bookworm-backports/' download $package
  dpkg-deb -x qemu-user_*.deb .
  install -D usr/bin/qemu-i386 "$cache/qemu-i386"
)

need_wine() {
  need wine wine32:i386
  runs_32_bit_programs && return
  need wine64 wine32-preloader:i386
  [[ -x $cache/qemu-i386 ]] || fetch_qemu
}

# Installs what the preset needs, configures it, and builds the named targets or else all.
build() {
  local preset=$1
  shift
  need g++ cmake ninja-build srecord
  if [[ $preset == win32 ]]; then
    need g++-mingw-w64-i686-posix googletest dpkg-dev make
    need_wine
    "$root/scripts/win32-dependencies"
  else
    need libcrypto++-dev libgtest-dev libgmock-dev
  fi
  cd "$root"
  [[ -f build/$preset/build.ninja ]] || cmake --preset "$preset" --log-level=WARNING
  cmake --build --preset "$preset" ${1:+--target "$@"}
}
