#!/usr/bin/env bash
# Refuses an include that climbs out of its folder ("../" anywhere in the
# name) or names an absolute path: a layer reaches another only through the
# include/ folder that the build puts on its path, so a climb would bypass the
# layers. Exits non-zero and lists the offending lines.
set -euo pipefail
cd "$(dirname "$0")/.."
if found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]*/)?\.\.(/|[">])|^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]/' \
    --include='*.h' --include='*.cpp' --include='*.c' util parser language-server bench fuzz); then
    echo "includes that climb out of their folder:" >&2
    echo "$found" >&2
    exit 1
fi
