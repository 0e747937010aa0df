#!/usr/bin/env bash
# scripts/check-layers.sh: the tree passes, and a tree with forbidden includes fails naming each one
# while the allowed includes beside them pass.
set -euo pipefail
source_dir=$1
check=$source_dir/scripts/check-layers.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$check" "$source_dir" >/dev/null || { echo "the tree itself breaks the layering"; exit 1; }

mkdir -p "$scratch"/src/{core,engine,model,pipe} "$scratch"/include/vorlane "$scratch"/host "$scratch"/tools
printf '#include "platform/platform.h"\n#include "engine/rules.h"\n' >"$scratch/src/core/a.cpp"
printf '#include "regex/regex.h"\n#include "model/Action.h"\n' >"$scratch/src/engine/b.cpp"
printf '#include <vorlane/model.h>\n#include "pipe/Vorlane.h"\n' >"$scratch/src/model/c.h"
printf '#include "vorlane/traffic_pipe.h"\n  #  include "core/item_array.h"\n' >"$scratch/include/vorlane/d.h"
printf '#include "vorlane/vorlane.h"\n#include "tools/profile.h"\n' >"$scratch/host/e.cpp"
printf '#include "src/pipe/rule_text.h"\n#include "host/app_map.h"\n#include "src/pipe/Vorlane.h"\n' \
  >"$scratch/tools/f.cpp"
printf '#include "engine/rules.h"\n#include "pipe/rule_text.h"\n#include "rule_text.h"\n' >"$scratch/src/pipe/g.cpp"

if output=$("$check" "$scratch" 2>&1); then
  echo "forbidden includes passed:"; echo "$output"; exit 1
fi
for expected in 'src/core/a.cpp:2:' 'src/engine/b.cpp:2:' 'src/model/c.h:2:' 'include/vorlane/d.h:2:' \
  'host/e.cpp:2:' 'tools/f.cpp:3:'; do
  grep -qF "$expected" <<<"$output" || { echo "not caught: $expected"; echo "$output"; exit 1; }
done
lines=$(grep -c ': *#' <<<"$output")
[ "$lines" -eq 6 ] || { echo "expected 6 forbidden includes, got $lines:"; echo "$output"; exit 1; }
echo "ok"
