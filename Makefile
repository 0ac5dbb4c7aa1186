# The README's commands: `make demo` and `make test`.
JOBS ?= $(shell nproc)
CXX ?= g++
RELEASE := build/release
TESTING := build/test
CMAKE_COMMON := -G Ninja -DCMAKE_CXX_COMPILER=$(CXX)

.PHONY: all setup build install demo test test-slow bench format clean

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

# Tests that take long on purpose (named Slow*, skipped unless CORVEX_SLOW_TESTS=1).
test-slow: test
	@cd $(TESTING) && CORVEX_SLOW_TESTS=1 ctest -j $(JOBS) --output-on-failure --timeout 300 -R Slow

# Benchmarks, in a release build; each prints throughput with its input size.
bench: build
	@for b in $(RELEASE)/bench/*_bench; do echo "== $$b"; $$b; done
	@for s in bench/*.sh; do [ -x "$$s" ] && { echo "== $$s"; "$$s" $(RELEASE); } || true; done

format:
	@find parser language-server bench \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format -i

clean:
	@rm -rf build
