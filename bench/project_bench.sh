#!/usr/bin/env bash
# Project load through the real server binary against its floor (running
# `cargo metadata` plus listing and reading every file once, spread over the
# CPUs as the load is): `corvex/reloadProject` round trips, as started and
# confined to one CPU (the first of the CPUs the run was given), with the
# server's resident memory before its start-up load and after the loads, on:
# 1. generated: 60 library crates, 3,780 .rs files, about 60 MB, with 50 bound
#    structs planted in 46 large files, which the load must parse
#    (bench/gen_workspace.py);
# 2. every file marked: 127 generated crates, 8,001 .rs files, about 120 MB,
#    each file holding one bound struct;
# 3. one 10 MB file that holds a bound struct;
# 4. real crates: at least 2,000 .rs files and 30 MB assembled from the crate
#    sources that Debian's librust-*-dev packages install, with a few dozen
#    bound structs planted. Also parses every file of those crates and lists
#    the ones the Rust grammar rejects.
#
# Usage: bench/project_bench.sh [release build folder]   (default build/release)
# CORVEX_PROJECT_BENCH_SERVERS="label=path ..." adds other server binaries to
# the same runs, for comparisons.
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
# Prints the medians of the server runs, and the grammar's rejections, from
# the benchmark's JSON output.
summary() {
  python3 - "$out" <<'EOF'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = next((b for b in runs if b["name"].startswith("ServerLoadOverFloor")
               and b.get("aggregate_name") == "median"), None)
if median:
    labels = [k[:-len("_serial_ms")] for k in median if k.endswith("_serial_ms")]
    print(f"median of {median.get('repetitions', 1)}: floor (cargo metadata + listing and reading "
          f"every file once, on all CPUs) {median['floor_ms']:.0f} ms; index {median['index_MB']:.1f} MB")
    for label in labels:
        m = lambda key: median[f"{label}_{key}"]
        print(f"  {label}: reload {m('ms'):.0f} ms ({m('ratio'):.2f}x floor, target <= 1.25), "
              f"on one CPU {m('serial_ms'):.0f} ms ({m('serial_ratio'):.2f}x floor), "
              f"speedup {m('speedup'):.2f}; resident MB: {m('rss_before_MB'):.1f} before the "
              f"start-up load, {m('rss_loaded_MB'):.1f} after it ({m('rss_loaded_MB') / m('rss_after_MB'):.2f}x "
              f"the figure after the reloads, target <= 1.10), {m('rss_after_MB'):.1f} after "
              f"the reloads (target <= {1.5 * (m('rss_before_MB') + median['index_MB']):.1f}), "
              f"peak {m('peak_MB'):.1f}")
peak = next((b for b in runs if b["name"].startswith("ParsePeak")), None)
if peak:
    print(f"parse of {peak['file_MB']:.1f} MB: tree-sitter asked for {peak['requested_peak_MB']:.1f} MB "
          f"live at its peak, the allocator mapped {peak['mapped_peak_MB']:.1f} MB at its peak "
          f"({peak['mapped_over_requested']:.3f}x, target <= 1.1)")
corpus = next((b for b in runs if b["name"].startswith("ParseCorpus")), None)
if corpus:
    print(f"grammar rejected {int(corpus['rejected'])} of {int(corpus['files'])} crate files")
EOF
}

# Runs the benchmark on workspace $1 with $2 planted structs (t0.html and up);
# further arguments are environment settings for it.
run() {
  env CORVEX_PROJECT_BENCH_WS="$1" CORVEX_PROJECT_BENCH_PLANTED="$2" "${@:3}" \
    "$bin" --benchmark_out="$out" --benchmark_out_format=json
  summary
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
run "$gen" "$planted"

# 2. Every file marked.
all=$(realpath -m "$build/project-bench-all")
rm -rf "$all"
planted=$(python3 bench/gen_workspace.py "$all" 127 63 all)
bytes=$(find "$all/crates" -name '*.rs' -printf '%s\n' | awk '{s += $1} END {print s}')
echo "every-file workspace $all: $planted .rs files, $((bytes / 1000000)) MB, one bound struct each"
run "$all" "$planted"
rm -rf "$all"

# 3. One file of 10 MB, then two: the generated files joined, whole items
# only, then a bound struct (t0.html, t1.html). The one-file run also measures
# the parse's memory in this process (what tree-sitter asks for against what
# the parse allocator maps).
# Writes $2 marked files of about 10 MB each into package $1.
big_package() {
  rm -rf "$1"
  mkdir -p "$1/src" "$1/templates"
  printf '[package]\nname = "big"\nversion = "0.1.0"\nedition = "2021"\n' >"$1/Cargo.toml"
  python3 - "$gen/crates" "$1" "$2" <<'EOF'
import pathlib, sys
sources = sorted(pathlib.Path(sys.argv[1]).rglob("*.rs"))
root = pathlib.Path(sys.argv[2])
for n in range(int(sys.argv[3])):
    parts, size = [], 0
    while size < 10_000_000:
        text = sources.pop(0).read_text().replace("//!", "//")
        parts.append(text)
        size += len(text)
    parts.append(f"""
#[derive(Debug, WithCorvex)]
#[template(path = "templates/t{n}.html")]
pub struct CorvexOne{n}<'a> {{ pub title: &'a str, pub items: Vec<String> }}
""")
    (root / "src" / ("lib.rs" if n == 0 else f"part{n}.rs")).write_text("".join(parts))
    (root / "templates" / f"t{n}.html").write_text("")
EOF
}
big=$(realpath -m "$build/project-bench-big")
big_package "$big" 1
echo "one-file workspace $big: $(($(stat -c %s "$big/src/lib.rs") / 1000000)) MB"
run "$big" 1 CORVEX_PROJECT_BENCH_REPETITIONS=1 CORVEX_PROJECT_BENCH_PEAK_FILE="$big/src/lib.rs"
big_package "$big" 2
echo "two-file workspace $big: two files of $(($(stat -c %s "$big/src/lib.rs") / 1000000)) MB"
run "$big" 2 CORVEX_PROJECT_BENCH_REPETITIONS=3

# 4. Real crates.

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
#[template(path = "templates/t$planted.html", helpers = ["upper", "fmt::money"])]
pub struct CorvexPlanted$planted<'a> { pub title: &'a str, pub items: Vec<String>, pub count: [u8; 4] }
EOF
  : >"$ws/templates/t$planted.html"
  planted=$((planted + 1))
done

files=$(find "$ws/src" -name '*.rs' | wc -l)
bytes=$(find "$ws/src" -name '*.rs' -printf '%s\n' | awk '{s += $1} END {print s}')
echo "workspace $ws: $files .rs files, $((bytes / 1000000)) MB, $planted bound structs planted"
((files >= 2000 && bytes >= 30000000)) || skip "the installed crates give fewer than 2,000 files or 30 MB"

run "$ws" "$planted" CORVEX_RUST_CORPUS=$registry
