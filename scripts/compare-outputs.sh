#!/usr/bin/env bash
# Compares what two builds of core_output_dump print (the codec's models, written Markdown and
# plain paragraphs of real documents, search answers and, given a data directory, the notes a
# store loads): work on speed must leave every byte the same.
#
#   scripts/compare-outputs.sh OLD_DUMP NEW_DUMP [data-directory]
set -euo pipefail
old=$1 new=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$old" "$@" > "$work/old.txt"
"$new" "$@" > "$work/new.txt"
if cmp -s "$work/old.txt" "$work/new.txt"; then
  echo "identical: $(wc -c < "$work/new.txt") bytes of output"
else
  diff "$work/old.txt" "$work/new.txt" | head -40
  exit 1
fi
