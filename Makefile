# Front door: `make run` opens the window, `make test` runs every test.
# Both install what is missing first. The real work is in CMakePresets.json.

PRESET ?= default
BUILD_DIR := build/$(PRESET)

.PHONY: all deps configure build run test bench lint format clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null
	@ln -sf $(BUILD_DIR)/compile_commands.json compile_commands.json

build: configure
	@cmake --build --preset $(PRESET)

run: build
	@scripts/run-window $(BUILD_DIR)/src/gui/pelmora

test: build
	@ctest --preset $(PRESET)

bench: build
	@bench/run-all $(BUILD_DIR)

lint: configure
	@scripts/lint $(BUILD_DIR)

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build compile_commands.json
