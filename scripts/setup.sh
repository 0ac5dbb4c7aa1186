#!/usr/bin/env bash
# Installs whatever the build needs and is missing. Idempotent and quiet when
# everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential clang-14 cmake ninja-build pkg-config clang-format-16
  nlohmann-json3-dev liburiparser-dev libicu-dev
  libgtest-dev libbenchmark-dev nodejs npm
)
# `make fuzz` also needs clang 14's fuzzer and sanitizer runtimes.
if [[ ${1-} == --fuzz ]]; then
  packages+=(libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # nodejs and npm may come from elsewhere; a working binary is enough.
    case "$p" in
      nodejs) command -v node >/dev/null && continue ;;
      npm) command -v npm >/dev/null && continue ;;
    esac
    missing+=("$p")
  fi
done

# The project model runs `cargo metadata`, and a test builds the generated code
# with rustc: Debian's cargo brings both, unless a toolchain is already on PATH.
if ! command -v cargo >/dev/null; then
  missing+=(cargo)
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The pinned tree-sitter runtime and Rust grammar, compiled into the build from
# their C sources.
runtime=node_modules/tree-sitter/vendor/tree-sitter/lib/src/lib.c
grammar=node_modules/tree-sitter-rust/src/parser.c
stamp=node_modules/.corvex-lock-stamp
if [[ ! -f $runtime || ! -f $grammar || ! -f $stamp || package-lock.json -nt $stamp ]]; then
  echo "setup: installing the pinned tree-sitter runtime and Rust grammar" >&2
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null
  touch "$stamp"
fi
