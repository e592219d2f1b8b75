# The commands of the README, and a few helpers for developers.
#   make demo      builds the program (and only what it needs) and runs the main job on the
#                  embedded default
#   make test      installs what is needed, builds, and runs the whole test suite
#   make install   builds what is installed and installs it into PREFIX (default /usr/local)
#   make package   the Debian packages (run time and -dev), in BUILD
# All of them build in one folder (BUILD) with the same settings, so that going from one to
# another rebuilds only what changed. Compiler warnings are errors in every build
# (WERROR=OFF builds through them; that is another setting, so the next build without it
# compiles everything again).
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
WERROR ?= ON

.PHONY: deps configure build installed test unit demo install package package-check tsan fuzz check-format check-includes clean

deps:
	@bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DORVO_BUILD_BENCH=ON -DORVO_WERROR=$(WERROR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The whole suite: the format check, the check that the clients include only the public API,
# every unit and integration test (the browser tests of the
# planner's screen among them), the concurrency tests again under ThreadSanitizer, a short run
# of each fuzz target, and the Debian package checked by lintian. Its last lines sum up each part.
test: check-format check-includes unit tsan fuzz package-check
	@echo
	@echo "make test: summary"
	@echo "  format check:                passed"
	@echo "  public API includes:         $$(bash scripts/check-includes)"
	@echo "  unit and integration tests:  $$(grep -E 'tests passed|tests failed' $(BUILD)/ctest-summary.txt)"
	@echo "  browser tests:               $$(grep -cE 'Test +#[0-9]+: Web[A-Za-z]+ .*Passed' $(BUILD)/ctest-summary.txt) of $$(grep -cE 'Test +#[0-9]+: Web[A-Za-z]+ ' $(BUILD)/ctest-summary.txt) passed"
	@echo "  ThreadSanitizer:             $$(grep -E 'tests passed|tests failed' $(BUILD)-tsan/ctest-summary.txt)"
	@echo "  fuzzing:                     $$(cat $(BUILD)-fuzz/fuzz-summary.txt)"
	@echo "  Debian package:              $$(cat $(BUILD)/lintian-summary.txt)"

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

# The Debian packages as Debian's own checker sees them: no error and no warning.
package-check: package
	bash scripts/check-package $(BUILD)

# The concurrency tests under ThreadSanitizer.
tsan: deps
	cmake -S . -B $(BUILD)-tsan -G Ninja -DORVO_SANITIZE_THREAD=ON -DORVO_BUILD_APPS=OFF -DORVO_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD)-tsan -j $(JOBS) --target orvo_concurrency_tests
	cd $(BUILD)-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --output-on-failure -j $(JOBS) -L concurrency --timeout 900 | tee ctest-summary.txt

# Each fuzz target for FUZZ_SECONDS on its seed corpus (libFuzzer, clang).
FUZZ_SECONDS ?= 20
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -G Ninja -DORVO_BUILD_FUZZ=ON -DORVO_BUILD_TESTS=OFF -DORVO_BUILD_APPS=OFF -DORVO_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target orvo_fuzz_targets
	bash scripts/run-fuzz $(BUILD)-fuzz $(FUZZ_SECONDS)

# Whether every C++ source is formatted as .clang-format says (changes nothing).
check-format: deps
	@bash scripts/check-format

# apps/, examples/, bench/ and fuzz/ include only include/orvo/ of the library.
check-includes:
	@bash scripts/check-includes

clean:
	rm -rf $(BUILD) $(BUILD)-tsan $(BUILD)-fuzz
