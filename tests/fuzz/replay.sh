#!/usr/bin/env bash
# Replays the crash fixtures (and any further folders of fixtures, such as
# the small hostile documents) and the corpus documents marked malformed in
# its manifest (the "suspect" column) through the fuzzing entry point.
#   replay.sh REPLAY_PROGRAM FIXTURES_FOLDER CORPUS_FOLDER [MORE_FIXTURE_FOLDERS...]
set -euo pipefail
program=$1
fixtures=$2
corpus=$3
files=("$fixtures" "${@:4}")
if [ -f "$corpus/manifest.tsv" ]; then
  while IFS= read -r path; do
    files+=("$corpus/$path")
  done < <(awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "suspect") s = i; next }
                       s && $s != "" { print $1 }' "$corpus/manifest.tsv")
fi
exec "$program" "${files[@]}"
