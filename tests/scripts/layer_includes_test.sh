#!/usr/bin/env bash
# The build holds the layering: a source compiled with a layer's include directories (as the build
# compiles that layer) cannot include a folder the layer may not use, and can include the ones it may.
# Usage: layer_includes_test.sh COMPILER LAYER=DIR:DIR:... ...
set -euo pipefail
compiler=$1
shift
declare -A roots
for argument in "$@"; do roots[${argument%%=*}]=${argument#*=}; done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"  # nothing beside the probe

# layer, header, whether it compiles
cases=(
  "platform core/hex.h no"
  "core engine/rules.h no"
  "core platform/platform.h yes"
  "regex core/hex.h no"
  "engine model/Action.h no"
  "engine pipe/Vorlane.h no"
  "engine regex/regex.h yes"
  "model engine/rules.h no"
  "model pipe/Vorlane.h no"
  "model core/item_array.h yes"
  "pipe regex/regex.h no"
  "pipe engine/rules.h yes"
  "host pipe/Vorlane.h no"
  "host src/pipe/Vorlane.h no"
  "host tools/profile.h no"
  "host vorlane/vorlane.h yes"
  "tools pipe/Vorlane.h no"
  "tools src/pipe/Vorlane.h no"
  "tools engine/rules.h no"
  "tools src/pipe/rule_text.h yes"
  "tools host/app_map.h yes"
)
failures=0
for entry in "${cases[@]}"; do
  read -r layer header compiles <<<"$entry"
  if [ -z "${roots[$layer]:-}" ]; then
    echo "no include directories given for layer $layer"
    failures=$((failures + 1))
    continue
  fi
  flags=(-std=c++20 -fsyntax-only -x c++)
  IFS=: read -r -a directories <<<"${roots[$layer]}"
  for directory in "${directories[@]}"; do
    [ "$directory" = /usr/include ] || flags+=("-I$directory")  # the compiler's own, kept in its place
  done
  printf '#include "%s"\n' "$header" >probe.cpp
  if output=$("$compiler" "${flags[@]}" probe.cpp 2>&1); then result=yes; else result=no; fi
  if [ "$result" != "$compiles" ]; then
    echo "$layer including $header: expected compiles=$compiles, got $result"
    echo "$output" | head -n 5
    failures=$((failures + 1))
  elif [ "$result" = no ] && ! grep -qF -e "$header: No such file" -e "'$header' file not found" <<<"$output"; then
    echo "$layer including $header failed for another reason:"
    echo "$output" | head -n 5
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "ok: ${#cases[@]} includes"
