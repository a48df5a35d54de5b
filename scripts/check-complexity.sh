#!/usr/bin/env bash
# Fails when a function in interface/framework/ has a cyclomatic complexity
# above the limit, naming it. The figure is pmccabe's traditional McCabe
# complexity (its second column: every case label counts, unlike the
# modified one in the first column that counts a switch once).
# Usage: scripts/check-complexity.sh [limit]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
limit="${1:-40}"
dirs=(interface/framework)

command -v pmccabe >/dev/null || { echo "pmccabe is missing (scripts/setup-deps.sh installs it)" >&2; exit 2; }

# pmccabe predates C++11: nested namespace names, override/final, noexcept,
# ref-qualifiers, trailing return types and digit separators throw its
# brace counting off. A copy with those rewritten (line numbers kept) is
# what it reads.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$root"
mapfile -t files < <(find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
for f in "${files[@]}"; do
  mkdir -p "$work/$(dirname "$f")"
  sed -E -e ':a' -e 's/^([[:space:]]*(inline[[:space:]]+)?namespace[[:space:]]+[A-Za-z_0-9]+)::/\1__/' -e 'ta' \
    -e 's/\b(override|final)\b//g' \
    -e 's/\bnoexcept(\([^()]*\))?//g' \
    -e 's/\)[[:space:]]*(const)?[[:space:]]*&&?[[:space:]]*([{;])/) \1 \2/g' \
    -e 's/\)[[:space:]]*->[[:space:]]+[^{;]*\{/) {/g' \
    -e ':b' -e "s/([0-9])'([0-9])/\\1\\2/" -e 'tb' \
    "$f" >"$work/$f"
done

cd "$work"
if ! report="$(pmccabe "${files[@]}" 2>"$work/errors")" || [[ -s "$work/errors" ]]; then
  echo "pmccabe could not read every file; add a rewrite for the construct to this script:" >&2
  cat "$work/errors" >&2
  exit 1
fi
over="$(awk -v limit="$limit" -F'\t' '$2 > limit { print $2 "\t" $6 }' <<<"$report" | sed 's/__/::/g' | sort -rn)"
if [[ -n "$over" ]]; then
  echo "Functions above cyclomatic complexity $limit (traditional McCabe, pmccabe's column 2); split them:" >&2
  echo "$over" >&2
  exit 1
fi
echo "check-complexity: no function in ${dirs[*]} above $limit"
