#!/usr/bin/env bash
# Makes the seeds of the archive target that come from other tools: zip (deflated, stored,
# streamed from a pipe with ZIP64 fields, entry and archive comments) and 7zz (deflated and
# stored). Usage: make_tool_seeds.sh SEEDS_FOLDER (writes SEEDS_FOLDER/archive/tool_*.zip).
set -euo pipefail
out="$(cd "$1" && pwd)/archive"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
for i in 1 2 3; do printf 'record %d of the file\n' $(seq 1 200) | head -c $((i * 700)) >"DATA$i.DAT"; done
head -c 300 /dev/urandom >RANDOM.IDX
: >EMPTY.HYP
zip -q -X -6 "$out/tool_zip_deflate.zip" DATA1.DAT DATA2.DAT EMPTY.HYP
zip -q -X -0 "$out/tool_zip_stored.zip" DATA3.DAT RANDOM.IDX
cat DATA2.DAT | zip -q -X "$out/tool_zip_pipe_zip64.zip" -
printf 'archive comment\n' | zip -q -X -z "$out/tool_zip_comments.zip" DATA1.DAT >/dev/null
printf 'entry comment\n.\n' | zip -q -c "$out/tool_zip_comments.zip" DATA1.DAT >/dev/null
if command -v 7zz >/dev/null; then
    7zz a -bso0 -tzip "$out/tool_7zz_deflate.zip" DATA1.DAT RANDOM.IDX EMPTY.HYP
    7zz a -bso0 -tzip -mm=Copy "$out/tool_7zz_stored.zip" DATA2.DAT
fi
ls -l "$out"
