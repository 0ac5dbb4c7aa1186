#!/usr/bin/env bash
# Project load against its floor (running `cargo metadata` plus reading every
# file once), on two workspaces:
# 1. generated: 60 library crates, 3,780 .rs files, about 60 MB, with 50 bound
#    structs planted in 46 large files, which the load must parse
#    (bench/gen_workspace.py);
# 2. real crates: at least 2,000 .rs files and 30 MB assembled from the crate
#    sources that Debian's librust-*-dev packages install, with a few dozen
#    bound structs planted. Also parses every file of those crates and lists
#    the ones the Rust grammar rejects.
#
# Usage: bench/project_bench.sh [release build folder]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
bin=$build/bench/project_bench
registry=/usr/share/cargo/registry
packages=(
  librust-syn-dev librust-regex-syntax-dev librust-serde-dev librust-tokio-dev
  librust-libc-dev librust-nix-dev librust-rustix-dev librust-clap-dev librust-gimli-dev
  librust-object-dev librust-chrono-dev librust-hyper-dev
)
skip() { echo "project_bench.sh: skipped: $*"; exit 0; }

[[ -x $bin ]] || skip "$bin is not built (make build)"
command -v cargo >/dev/null || skip "cargo is not on PATH"
command -v python3 >/dev/null || skip "python3 is not on PATH"

out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Prints the median ratio of load to floor from the benchmark's JSON output.
summary() {
  python3 - "$out" <<'EOF'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = next(b for b in runs if b["name"].startswith("LoadOverFloor") and b.get("aggregate_name") == "median")
print(f"median of 3: project load {median['load_ms']:.1f} ms, floor (cargo metadata + listing and "
      f"reading every file once) {median['floor_ms']:.1f} ms, ratio {median['ratio']:.2f} "
      f"(target <= 1.20)")
corpus = next((b for b in runs if b["name"].startswith("ParseCorpus")), None)
if corpus:
    print(f"grammar rejected {int(corpus['rejected'])} of {int(corpus['files'])} crate files")
EOF
}

# 1. The generated workspace.
gen=$(realpath -m "$build/project-bench-gen")
rm -rf "$gen"
planted=$(python3 bench/gen_workspace.py "$gen")
files=$(find "$gen/crates" -name '*.rs' | wc -l)
bytes=$(find "$gen/crates" -name '*.rs' -printf '%s\n' | awk '{s += $1} END {print s}')
marked=$(grep -rl --include='*.rs' WithCorvex "$gen/crates" | wc -l)
marked_bytes=$(grep -rl --include='*.rs' WithCorvex "$gen/crates" | xargs cat | wc -c)
echo "generated workspace $gen: $files .rs files, $((bytes / 1000000)) MB;" \
  "$planted bound structs in $marked files ($((marked_bytes / 1000)) KB)"
CORVEX_PROJECT_BENCH_WS=$gen CORVEX_PROJECT_BENCH_PLANTED=$planted \
  "$bin" --benchmark_out="$out" --benchmark_out_format=json
summary

# 2. Real crates.

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    sudo_cmd=()
  elif sudo -n true 2>/dev/null; then
    sudo_cmd=(sudo -n)
  else
    skip "needs ${missing[*]} and no root rights to install them"
  fi
  echo "project_bench.sh: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  if ! "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1; then
    "${sudo_cmd[@]}" apt-get update -qq >/dev/null 2>&1 || true
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
      skip "could not install ${missing[*]}"
  fi
fi

# The workspace: one package whose src holds every .rs file of the crates.
ws=$(realpath -m "$build/project-bench-ws")
rm -rf "$ws"
mkdir -p "$ws/src" "$ws/templates"
printf '[package]\nname = "corvex_bench_ws"\nversion = "0.1.0"\nedition = "2021"\n\n[lib]\npath = "src/lib.rs"\n' \
  >"$ws/Cargo.toml"
: >"$ws/src/lib.rs"
(cd "$registry" && find . -name '*.rs' -type f -print0 | xargs -0 cp --parents -t "$ws/src")

# Bound structs appended to every tenth file of tokio's sources, each with its
# own template, three fields and helpers.
planted=0
mapfile -t targets < <(cd "$ws/src" && find ./tokio-1* -path '*/src/*' -name '*.rs' | LC_ALL=C sort | awk 'NR % 10 == 1')
for f in "${targets[@]}"; do
  cat >>"$ws/src/$f" <<EOF

#[derive(Debug, WithCorvex)]
#[template(path = "templates/t$planted.hbs", helpers = ["upper", "fmt::money"])]
pub struct CorvexPlanted$planted<'a> { pub title: &'a str, pub items: Vec<String>, pub count: [u8; 4] }
EOF
  : >"$ws/templates/t$planted.hbs"
  planted=$((planted + 1))
done

files=$(find "$ws/src" -name '*.rs' | wc -l)
bytes=$(find "$ws/src" -name '*.rs' -printf '%s\n' | awk '{s += $1} END {print s}')
echo "workspace $ws: $files .rs files, $((bytes / 1000000)) MB, $planted bound structs planted"
((files >= 2000 && bytes >= 30000000)) || skip "the installed crates give fewer than 2,000 files or 30 MB"

CORVEX_PROJECT_BENCH_WS=$ws CORVEX_PROJECT_BENCH_PLANTED=$planted CORVEX_RUST_CORPUS=$registry \
  "$bin" --benchmark_out="$out" --benchmark_out_format=json
summary
