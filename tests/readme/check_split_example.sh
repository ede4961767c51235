#!/usr/bin/env bash
# The README's job-array example shares a sorted list of files out among K
# tasks with an awk program: every file must go to exactly one task, whether
# the scheduler numbers the tasks from 0 or from 1.
#
#   check_split_example.sh README
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

line=$(grep -m1 -- "awk -v k=" "$1") || fail "no job-array example in $1"
program=$(sed -n "s/.*awk -v k=[0-9]* -v i=\"[^\"]*\" '\([^']*\)'.*/\1/p" <<<"$line")
[ -n "$program" ] || fail "cannot read the awk program of: $line"
echo "program: $program"

files=$(seq 1 100)
for k in 16 3 1; do
  for first in 0 1; do
    taken=$(for ((i = first; i < first + k; i++)); do awk -v k="$k" -v i="$i" "$program" <<<"$files"; done | sort -n)
    left_out=$(comm -23 <(sort <<<"$files") <(sort -u <<<"$taken") | wc -l)
    twice=$(uniq -d <<<"$taken" | wc -l)
    [ "$taken" = "$files" ] ||
      fail "$k tasks numbered from $first: $left_out of ${files##*$'\n'} files left out, $twice taken twice"
  done
done
echo "every file goes to exactly one task"
