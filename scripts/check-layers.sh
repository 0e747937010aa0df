#!/usr/bin/env bash
# Holds the include floors of the architecture: a quoted include (or <vorlane/...>) in a source folder
# may only name that folder or the folders its floor allows. Prints every forbidden include as
# "file:line: #include ..." and fails when there is one. The build holds the same table
# (cmake/layers.cmake); this is the second check, which also sees what the build lets through with a
# header of a layer below (e.g. vorlane/ in the engine, through core's headers).
# Usage: scripts/check-layers.sh [root]   (default: the checkout this script lives in)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# folder -> its own include prefix, then the prefixes it may use besides its own
declare -A own=([src/platform]=platform [src/core]=core [src/regex]=regex [src/engine]=engine
  [src/model]=model [src/pipe]=pipe [include/vorlane]=vorlane [host]=host [tools]=tools)
declare -A floor=(
  [src/platform]=""
  [src/core]="platform vorlane"                    # core implements the public value types
  [src/regex]=""
  [src/engine]="core platform regex"
  [src/model]="core vorlane"
  [src/pipe]="engine model core platform vorlane"
  [include/vorlane]=""
  [host]="vorlane"
  [tools]="vorlane host"
)
# tools/ builds the one shared rule-text writer of the pipe and reads the pipe's debug texts
tools_exceptions=" src/pipe/rule_text.h "

failures=0
for folder in "${!own[@]}"; do
  [ -d "$folder" ] || continue
  allowed=" ${own[$folder]} ${floor[$folder]} "
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*)[">].*/\1/' <<<"$text")
    case $target in
      */*) prefix=${target%%/*} ;;
      *) continue ;;  # a file beside the includer
    esac
    [[ $allowed == *" $prefix "* ]] && continue
    [[ $folder == tools && $tools_exceptions == *" $target "* ]] && continue
    echo "$file:$line: $text  (${folder} may include: ${own[$folder]} ${floor[$folder]})"
    failures=$((failures + 1))
  done < <(grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*("|<vorlane/)' "$folder" || true)
done
if [ "$failures" -ne 0 ]; then
  echo "$failures include(s) break the layering" >&2
  exit 1
fi
echo "layering ok"
