#!/usr/bin/env bash
# Fetches the interface assets that Debian does not ship (the Instrument Serif
# font files and the Lucide icons) as pinned npm packages, checks their
# digests and unpacks them into a cache folder outside the work tree.
# Usage: scripts/fetch-assets.sh [cache-folder]; prints the folder it filled.
set -euo pipefail
cache="${1:-${TAVRIN_ASSET_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrin-assets}}"

# name@version  sha256 of the packed tarball
packages=(
  "@expo-google-fonts/instrument-serif@0.4.1 96d3d504c0f31969b0d820031231a4f0ac47991c6aa1dd063f449884edca7a9e"
  "lucide-static@1.62.0 386f9080c440d6f5049cefe3456ae8357f7a0c7f76e59670cd1cb83bc7050a44"
)

mkdir -p "$cache"
if ! command -v npm >/dev/null; then
  # Debian's nodejs comes without the client; the NodeSource build includes it.
  sudo_cmd=()
  [[ "$(id -u)" == 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends npm
fi
for entry in "${packages[@]}"; do
  package="${entry% *}"
  digest="${entry#* }"
  tarball_name="$(echo "${package#@}" | tr '/@' '--').tgz"
  tarball="$cache/$tarball_name"
  unpacked="$cache/${tarball_name%.tgz}"
  if [[ -f "$unpacked/.verified" ]]; then
    continue
  fi
  if [[ ! -f "$tarball" ]] || ! echo "$digest  $tarball" | sha256sum --check --status; then
    work="$(mktemp -d "$cache/.pack.XXXXXX")"
    (cd "$work" && timeout 300 npm pack --silent "$package" >/dev/null)
    mv "$work"/*.tgz "$tarball.part"
    rmdir "$work"
    if ! echo "$digest  $tarball.part" | sha256sum --check --status; then
      echo "fetch-assets: digest mismatch for $package" >&2
      rm -f "$tarball.part"
      exit 1
    fi
    mv "$tarball.part" "$tarball"
  fi
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  tar -xzf "$tarball" -C "$unpacked" --strip-components=1
  touch "$unpacked/.verified"
done
echo "$cache"
