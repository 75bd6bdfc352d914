#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The layers' shape: each folder includes only from itself and the folders
# it stands on, so nothing reaches up or goes round in a circle. Prints each
# include that breaks it.
set -euo pipefail
root=${1:?usage: layers_test.sh SOURCE_DIR}

declare -A below=(
  [serial]=""
  [help]=""
  [run]="serial"
  [ports]="serial run"
  [records]="serial run"
  [terminal]="serial run"
  [board]="serial run ports"
  [station]="serial run ports records terminal board"
  [sim]="serial help"
  [cli]="serial run ports records terminal board station help"
  [lib]="serial run ports records board station"
  [ui]="serial run ports board"
  [web]="serial run"
  [fuzz]="serial run sim tests"
  [tests]="support serial run ports records terminal board station sim cli ui web help lib"
  [bench]="serial run ports records terminal board station sim cli ui help tests lib"
)

bad=0
for layer in "${!below[@]}"; do
  [ -d "$root/$layer" ] || continue
  while IFS=: read -r file line include; do
    target=${include#*\"}
    target=${target%%/*}
    case " $layer ${below[$layer]} " in
      *" $target "*) ;;
      *) echo "${file#"$root"/}:$line: $layer includes $target/"; bad=1 ;;
    esac
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[A-Za-z_]+/' "$root/$layer" \
             --include='*.h' --include='*.cpp' --include='*.hpp' || true)
done
exit $bad
