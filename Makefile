# The README's commands: `make demo` and `make test`.
JOBS ?= $(shell nproc)
CXX ?= g++
RELEASE := build/release
TESTING := build/test
CMAKE_COMMON := -G Ninja -DCMAKE_CXX_COMPILER=$(CXX)

.PHONY: all setup build install demo test test-slow bench fuzz format clean

all: build

setup:
	@./scripts/setup.sh

$(RELEASE)/build.ninja: | setup
	@cmake -S . -B $(RELEASE) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DCORVEX_BENCH=ON >/dev/null

build: setup $(RELEASE)/build.ninja
	@cmake --build $(RELEASE) -j $(JOBS)

# Installs the server into $(PREFIX)/bin, which should be on PATH.
PREFIX ?= /usr/local
install: build
	@cmake --install $(RELEASE) --prefix $(PREFIX)

# The server on the bundled example workspace, through a scripted editor session.
demo: build
	@$(RELEASE)/language-server/corvex-demo $(CURDIR)/examples

# Every test, in a build with AddressSanitizer and UndefinedBehaviorSanitizer and
# warnings as errors.
test: setup
	@cmake -S . -B $(TESTING) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCORVEX_SANITIZE=ON -DCORVEX_WERROR=ON -DCORVEX_BENCH=OFF >/dev/null
	@cmake --build $(TESTING) -j $(JOBS)
	@cd $(TESTING) && ctest -j $(JOBS) --output-on-failure --timeout 300

# The parse allocator's tests that share blocks between threads, under
# ThreadSanitizer (which cannot share a build with AddressSanitizer): only that
# test program is built.
TSAN := build/tsan
TSAN_FLAGS := -fsanitize=thread
.PHONY: test-tsan
test-tsan: setup
	@cmake -S . -B $(TSAN) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEX_WERROR=ON \
	  -DCORVEX_BENCH=OFF -DCMAKE_C_FLAGS="$(TSAN_FLAGS)" -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(TSAN_FLAGS)" >/dev/null
	@cmake --build $(TSAN) -j $(JOBS) --target parse_allocator_tests
	@TSAN_OPTIONS=halt_on_error=1 $(TSAN)/language-server/parse_allocator_tests \
	  --gtest_filter='*Thread*:*Concurrent*' --gtest_brief=1

# Everything (libraries, server, tests, benchmarks) built with clang 14, warnings
# as errors: the second compiler, and the only one that builds the std::expected
# stand-in. A build, not a second test run; the layer check (which `make test`
# runs) also reads this build's records, the only ones with the benchmarks.
.PHONY: clang
CLANG_BUILD := build/clang
clang: setup
	@cmake -S . -B $(CLANG_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
	  -DCORVEX_WERROR=ON -DCORVEX_BENCH=ON >/dev/null
	@cmake --build $(CLANG_BUILD) -j $(JOBS)
	@python3 scripts/check_layers.py $(CLANG_BUILD)

# Tests that take long on purpose (named Slow*, skipped unless CORVEX_SLOW_TESTS=1).
test-slow: test
	@cd $(TESTING) && CORVEX_SLOW_TESTS=1 ctest -j $(JOBS) --output-on-failure --timeout 300 -R Slow

# Benchmarks, in a release build; each prints throughput with its input size.
bench: build
	@for b in $(RELEASE)/bench/*_bench; do echo "== $$b"; $$b; done
	@for s in bench/*.sh; do [ -x "$$s" ] && { echo "== $$s"; "$$s" $(RELEASE); } || true; done

# Every fuzz target for FUZZ_SECONDS each (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer), from the seeds in fuzz/corpus/<input> with the
# dictionary fuzz/dict/<input>.dict, where <input> is the target's name, or
# "template" for the three targets that read templates. Inputs found are kept
# in build/fuzz/corpus; a crash stops the run and leaves its input in
# build/fuzz/artifacts. Each input frees what it allocates, so a small
# quarantine still holds every block that the input freed, while the default
# one makes every allocation a fresh page.
FUZZ := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := template_parse compiler json_reader framing protocol rust_scan editor_features
FUZZ_TEMPLATE_TARGETS := template_parse compiler editor_features
fuzz:
	@./scripts/setup.sh --fuzz
	@cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEX_FUZZ=ON -DCORVEX_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@python3 scripts/check_layers.py $(FUZZ) --built-only
	@mkdir -p $(FUZZ)/artifacts
	@for t in $(FUZZ_TARGETS); do \
	  case " $(FUZZ_TEMPLATE_TARGETS) " in *" $$t "*) input=template;; *) input=$$t;; esac; \
	  echo "== fuzz_$$t ($(FUZZ_SECONDS) s)"; \
	  mkdir -p $(FUZZ)/corpus/$$t; \
	  ASAN_OPTIONS=quarantine_size_mb=16 \
	  $(FUZZ)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -dict=fuzz/dict/$$input.dict -artifact_prefix=$(FUZZ)/artifacts/$$t- \
	    $(FUZZ)/corpus/$$t fuzz/corpus/$$input 2>$(FUZZ)/$$t.log \
	    || { tail -n 60 $(FUZZ)/$$t.log; exit 1; }; \
	  grep -E 'stat::number_of_executed_units|INFO: seed corpus|cov:' $(FUZZ)/$$t.log | tail -n 2; \
	done

# clang-format 16: its InsertBraces keeps braces round every body.
format:
	@find util parser language-server bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format-16 -i

clean:
	@rm -rf build
