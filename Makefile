# The commands of the README, and a few helpers for developers.
#   make demo      builds the program (and only what it needs) and runs the main job on the
#                  embedded default
#   make test      installs what is needed, builds, and runs the whole test suite
#   make install   builds what is installed and installs it into PREFIX (default /usr/local)
#   make package   the Debian package, in BUILD
# The builds of make test treat compiler warnings as errors (WERROR=OFF to build through them);
# the others do not (WERROR=ON to make them).
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
WERROR ?= OFF
test unit tsan fuzz: WERROR = ON

.PHONY: deps configure build installed test unit demo install package tsan fuzz check-format clean

deps:
	@bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DORVO_BUILD_BENCH=ON -DORVO_WERROR=$(WERROR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The whole suite: the format check, every unit and integration test, the concurrency tests
# again under ThreadSanitizer, and a short run of each fuzz target.
test: check-format unit tsan fuzz
	@echo "make test: unit and integration tests:"
	@grep -E "tests passed|tests failed" $(BUILD)/ctest-summary.txt

unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600 | tee ctest-summary.txt

# What is installed: the library, its extension module, the catalogs and the program.
installed: configure
	cmake --build $(BUILD) -j $(JOBS) --target orvo_installed

demo: installed
	@bash scripts/demo $(BUILD)

install: installed
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

package: installed
	cd $(BUILD) && cpack -G DEB

# The concurrency tests under ThreadSanitizer.
tsan: deps
	cmake -S . -B $(BUILD)-tsan -G Ninja -DORVO_SANITIZE_THREAD=ON -DORVO_BUILD_APPS=OFF -DORVO_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD)-tsan -j $(JOBS) --target orvo_concurrency_tests
	cd $(BUILD)-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --output-on-failure -j $(JOBS) -L concurrency --timeout 900

# Each fuzz target for FUZZ_SECONDS on its seed corpus (libFuzzer, clang).
FUZZ_SECONDS ?= 20
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -G Ninja -DORVO_BUILD_FUZZ=ON -DORVO_BUILD_TESTS=OFF -DORVO_BUILD_APPS=OFF -DORVO_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target orvo_fuzz_targets
	bash scripts/run-fuzz $(BUILD)-fuzz $(FUZZ_SECONDS)

# Whether every C++ source is formatted as .clang-format says (changes nothing).
check-format: deps
	@bash scripts/check-format

clean:
	rm -rf $(BUILD) $(BUILD)-tsan $(BUILD)-fuzz
