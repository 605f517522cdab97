# Front door: `make run` opens the window, `make test` runs every test,
# `make package` makes the Debian package and prints its size. Each installs what it is missing
# first (scripts/install-deps: `make run` only what building and running need).
# The real work is in CMakePresets.json.

PRESET ?= default
BUILD_DIR := build/$(PRESET)
# What `make run` and `make package` build: optimised, without tests or
# benchmarks, so they need none of the test tools.
RUN_PRESET ?= release
RUN_BUILD_DIR := build/$(RUN_PRESET)

.PHONY: all deps deps-run deps-package configure build run package package-windows test test-sanitizers test-fuzz test-windows bench lint format clean

all: build

deps:
	@scripts/install-deps test

deps-run:
	@scripts/install-deps run

deps-package:
	@scripts/install-deps package

configure: deps
	@cmake --preset $(PRESET) >/dev/null
	@ln -sf $(BUILD_DIR)/compile_commands.json compile_commands.json

build: configure
	@cmake --build --preset $(PRESET)

# With a display the window opens; without one a small generated tree is
# gathered by pelmora-cli instead, so the main job can still be seen.
run: deps-run
	@cmake --preset $(RUN_PRESET) >/dev/null
	@cmake --build --preset $(RUN_PRESET) -t pelmora pelmora-cli
	@scripts/run-window $(RUN_BUILD_DIR)

package: deps-package
	@cmake --preset $(RUN_PRESET) >/dev/null
	@cmake --build --preset $(RUN_PRESET)
	@cpack --preset $(RUN_PRESET) >/dev/null
	@for deb in $(CURDIR)/$(RUN_BUILD_DIR)/pelmora_*.deb; do \
		echo "$$deb: $$(stat -c %s "$$deb") bytes, $$(dpkg-deb -f "$$deb" Installed-Size) KiB installed"; \
	done

# The Windows installer and the portable .zip, cross-built with MinGW-w64
# against a static Qt (scripts/windows-deps stages it): build/windows-release.
package-windows: deps
	@scripts/windows-deps >/dev/null
	@cmake --preset windows-release >/dev/null
	@cmake --build --preset windows-release
	@cpack --preset windows-release >/dev/null
	@stat -c '%n: %s bytes' $(CURDIR)/build/windows-release/Pelmora-*-win64.exe \
		$(CURDIR)/build/windows-release/Pelmora-*-win64.zip

test: build test-sanitizers test-fuzz
	@ctest --preset $(PRESET)

# The core and runner tests (labels "core", "core-threads") under
# AddressSanitizer + UBSan, those that run threads ("core-threads") under
# ThreadSanitizer;
# the test presets pick the labels, the targets core_tests and thread_tests
# build them.
test-sanitizers: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -t core_tests
	@ctest --preset asan
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -t thread_tests
	@ctest --preset tsan

# Naming, lower-casing and path normalisation under libFuzzer for a bounded
# time; new inputs go to build/fuzz/corpus, tests/fuzz/corpus holds the seeds
# and every input that once broke a property.
FUZZ_SECONDS ?= 60

test-fuzz: deps
	@cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build/fuzz
	@mkdir -p build/fuzz/corpus
	@build/fuzz/fuzz_names -max_total_time=$(FUZZ_SECONDS) -timeout=10 -artifact_prefix=build/fuzz/ \
		build/fuzz/corpus tests/fuzz/corpus 2>build/fuzz/last-run.log \
		|| { tail -40 build/fuzz/last-run.log; exit 1; }

# The core, pelmora-cli and their tests cross-built with MinGW-w64 and run
# under Wine (build/windows); `make test` runs the same through ctest's
# "windows" test.
test-windows: deps
	@scripts/test-windows

bench: build
	@bench/run-all $(BUILD_DIR)

lint: configure
	@scripts/lint $(BUILD_DIR)

format:
	@git ls-files '*.cpp' '*.hpp' '*.c' | xargs clang-format -i

clean:
	rm -rf build compile_commands.json
