# Two commands do everything on a fresh Debian 12 machine:
#   make        installs what is missing, builds "KOV GATE.vst3" and installs it into ~/.vst3
#   make test   builds and runs every test
BUILD_DIR  := build/release
BUNDLE     := $(BUILD_DIR)/KovGate_artefacts/Release/VST3/KOV GATE.vst3
VST3_DIR   := $(HOME)/.vst3
CMAKE_ARGS := -G Ninja -DCMAKE_BUILD_TYPE=Release
JOBS       ?= $(shell nproc)

.PHONY: all setup configure build install test bench clean

all: install

setup:
	@scripts/setup.sh

configure: setup
	@[ -f $(BUILD_DIR)/build.ninja ] || cmake -S . -B $(BUILD_DIR) $(CMAKE_ARGS)

build: configure
	@cmake --build $(BUILD_DIR) --target KovGate_VST3 -j $(JOBS)

install: build
	@scripts/install-bundle.sh "$(BUNDLE)" "$(VST3_DIR)"

test: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@cd $(BUILD_DIR) && xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure -j 2

bench: configure
	@cmake -S . -B $(BUILD_DIR) -DKOV_BUILD_BENCH=ON > /dev/null
	@cmake --build $(BUILD_DIR) --target kov_bench -j $(JOBS)
	@$(BUILD_DIR)/bench/kov_bench --benchmark_min_time=1s

clean:
	rm -rf $(BUILD_DIR)
