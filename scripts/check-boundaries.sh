#!/usr/bin/env bash
# Fails on an include that crosses a feature boundary. Each folder of
# interface/features/ is a library declared in interface/features/CMakeLists.txt
# with the feature folders it may include (FEATURES): a page builds on kit/
# alone, kit/ on no feature, and only the main window's page frame includes
# the pages it hosts. Every include of "interface/features/<folder>/..." from
# another folder must be one of its declared features.
# Usage: scripts/check-boundaries.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
features="$root/interface/features"
declarations="$features/CMakeLists.txt"
frame=main_window
status=0

fail() {
  echo "check-boundaries: $*" >&2
  status=1
}

declare -A allowed=()
while read -r name deps; do
  allowed[$name]=" $deps "
done < <(sed -nE 's/^tavrin_add_feature\(([a-z_]+)( FEATURES ([a-z_ ]+))?\)$/\1 \3/p' "$declarations")

for dir in "$features"/*/; do
  name="$(basename "$dir")"
  if [[ -z "${allowed[$name]+set}" ]]; then
    fail "interface/features/$name/ has no tavrin_add_feature($name ...) in interface/features/CMakeLists.txt"
    continue
  fi
  for dep in ${allowed[$name]}; do
    if [[ "$dep" == "$name" || "$name" == kit || ( "$name" != "$frame" && "$dep" != kit ) || "$dep" == "$frame" ]]; then
      fail "interface/features/CMakeLists.txt: $name may not declare $dep (a page builds on kit/ alone; only $frame hosts pages)"
    fi
  done
done

while IFS=: read -r file line text; do
  own="${file#interface/features/}"
  own="${own%%/*}"
  if [[ "$text" =~ \#[[:space:]]*include[[:space:]]*[\"\<]\.\./ ]]; then
    fail "$file:$line: a relative include leaves its folder; name it from the root: $text"
    continue
  fi
  [[ "$text" =~ \#[[:space:]]*include[[:space:]]*[\"\<](interface/features/([a-z_]+)/[^\"\>]*) ]] || continue
  other="${BASH_REMATCH[2]}"
  [[ "$other" == "$own" || "${allowed[$own]:-}" == *" $other "* ]] && continue
  others=""
  for dep in ${allowed[$own]:-}; do others+=", $dep/"; done
  fail "$file:$line: includes ${BASH_REMATCH[1]}, but $own may include only its own folder$others" \
    "(move what pages share into interface/features/kit/)"
done < <(cd "$root" && grep -rnE --include='*.h' --include='*.cpp' \
  '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<](\.\./|interface/features/)' interface/features)

exit "$status"
