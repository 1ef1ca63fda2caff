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

# Some virtual machines cannot execute 32-bit programs; Wine is then run under QEMU.
runs_32_bit_programs() { /usr/lib/wine/wine --version &>/dev/null; }

need_wine() {
  need wine wine32:i386
  runs_32_bit_programs || need qemu-user wine64 wine32-preloader:i386
}

# Installs what the preset needs, configures it, and builds the named targets or else all.
build() {
  local preset=$1
  shift
  need g++ cmake ninja-build
  if [[ $preset == win32 ]]; then
    need g++-mingw-w64-i686-posix googletest dpkg-dev make
    need_wine
    "$root/scripts/win32-dependencies"
  else
    need libcrypto++-dev libgtest-dev libgmock-dev libbenchmark-dev
  fi
  cd "$root"
  [[ -f build/$preset/build.ninja ]] || cmake --preset "$preset" --log-level=WARNING
  cmake --build --preset "$preset" ${1:+--target "$@"}
}
