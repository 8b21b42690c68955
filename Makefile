# Two commands do everything on a fresh Debian 12 machine:
#   make        installs what building needs, builds "KOV GATE.vst3", "KOV GATE.lv2",
#               "KOV GATE.clap", the kov-gate program and kov-gate-render and installs each when it
#               changed: the bundles into ~/.vst3, ~/.lv2 and ~/.clap, the programs into
#               ~/.local/bin, kov-gate's menu entry and icon in ~/.local/share
#   make test   installs what the tests need too, builds and runs every test
# make uninstall removes the three installed bundles, the programs, the menu entry and the icon, and
# the folders the install made for them once they are empty.
BUILD_DIR  := build/release
PRODUCT    := KOV GATE
ARTEFACTS  := $(BUILD_DIR)/KovGate_artefacts/Release
VST3_DIR   := $(HOME)/.vst3
LV2_DIR    := $(HOME)/.lv2
CLAP_DIR   := $(HOME)/.clap
PROGRAM    := kov-gate
RENDER_PROGRAM := kov-gate-render
BIN_DIR    := $(HOME)/.local/bin
DATA_DIR   := $(or $(XDG_DATA_HOME),$(HOME)/.local/share)
APPS_DIR   := $(DATA_DIR)/applications
ICONS_DIR  := $(DATA_DIR)/icons
DESKTOP_ENTRY := data/com.kovaudio.gate.desktop
# The folders `make` made for what it installs (~/.vst3, the icon theme's, ...), for uninstall.
INSTALL_RECORD := $(DATA_DIR)/kov-gate/make-installed-folders
# The icon in the hicolor theme's layout, as data/icons holds it.
ICON_FILES := $(patsubst data/icons/%,%,$(shell find data/icons -type f))
CMAKE_ARGS := -G Ninja -DCMAKE_BUILD_TYPE=Release
JOBS       ?= $(shell nproc)
# Paths relative to the checkout in ccache's keys, so a second clone reuses the first one's objects.
export CCACHE_BASEDIR := $(CURDIR)
# The commit's time, for every time that lands in what is built: JUCE's compilation date in the
# bundles, the packages' file times and changelog. A SOURCE_DATE_EPOCH from outside wins.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
ifneq ($(SOURCE_DATE_EPOCH),)
export SOURCE_DATE_EPOCH
endif
XVFB       := xvfb-run -a -s "-screen 0 1280x800x24"
ASAN_DIR   := build/asan
TSAN_DIR   := build/tsan
SAN_CMAKE_ARGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ASAN_CONFIGURE := [ -f $(ASAN_DIR)/build.ninja ] || cmake -S . -B $(ASAN_DIR) $(SAN_CMAKE_ARGS) -DKOV_SANITIZE=address,undefined -DKOV_BUILD_FUZZ=ON
FUZZ_SECONDS ?= 300
FUZZ_ARGS  ?=
# The processor's own state check, each format's state path through its built bundle (the CLAP's
# parameter events too), and kov-gate-render's input path.
FUZZERS    := kov_state_fuzzer kov_vst3_state_fuzzer kov_lv2_state_fuzzer kov_clap_state_fuzzer kov_clap_events_fuzzer \
              kov_render_fuzzer
XRUN_PERIOD ?= 64
XRUN_SECONDS ?= 10

.PHONY: all setup setup-test configure configure-test build install uninstall package reproducible portability test verify-math sanitize fuzz fuzz-seeds bench bench-render xruns screenshot clean

all: install

# Only what building and installing need; setup-test adds what the tests, sanitizer builds,
# benchmarks and screenshots need.
setup:
	@scripts/setup.sh

setup-test:
	@scripts/setup.sh --test

# `make` configures the release tree without its tests (GoogleTest may not be there);
# `make test` turns them on in the same tree, which rebuilds none of the plug-in.
configure: setup
	@[ -f $(BUILD_DIR)/build.ninja ] || cmake -S . -B $(BUILD_DIR) $(CMAKE_ARGS) -DKOV_BUILD_TESTS=OFF

configure-test: setup-test
	@[ -f $(BUILD_DIR)/build.ninja ] && grep -q '^KOV_BUILD_TESTS:BOOL=ON' $(BUILD_DIR)/CMakeCache.txt \
		|| cmake -S . -B $(BUILD_DIR) $(CMAKE_ARGS) -DKOV_BUILD_TESTS=ON

build: configure
	@cmake --build $(BUILD_DIR) --target KovGate_VST3 KovGate_LV2 KovGate_CLAP KovGate_Standalone KovGate_Render -j $(JOBS)

install: export KOV_INSTALL_RECORD := $(INSTALL_RECORD)
install: build
	@scripts/install-bundle.sh "$(ARTEFACTS)/VST3/$(PRODUCT).vst3" "$(VST3_DIR)"
	@scripts/install-bundle.sh "$(ARTEFACTS)/LV2/$(PRODUCT).lv2" "$(LV2_DIR)"
	@scripts/install-bundle.sh "$(ARTEFACTS)/CLAP/$(PRODUCT).clap" "$(CLAP_DIR)"
	@scripts/install-program.sh "$(ARTEFACTS)/Standalone/$(PROGRAM)" "$(DESKTOP_ENTRY)" "$(BIN_DIR)" "$(APPS_DIR)" \
		data/icons "$(ICONS_DIR)"
	@scripts/install-program.sh "$(BUILD_DIR)/$(RENDER_PROGRAM)" "" "$(BIN_DIR)" ""

uninstall:
	@status=0; for installed in "$(VST3_DIR)/$(PRODUCT).vst3" "$(LV2_DIR)/$(PRODUCT).lv2" "$(CLAP_DIR)/$(PRODUCT).clap" \
			"$(BIN_DIR)/$(PROGRAM)" "$(BIN_DIR)/$(RENDER_PROGRAM)" "$(APPS_DIR)/$(notdir $(DESKTOP_ENTRY))" \
			$(foreach f,$(ICON_FILES),"$(ICONS_DIR)/$(f)"); do \
		if [ -e "$$installed" ]; then rm -rf "$$installed" && echo "uninstall: removed $$installed" || status=1; fi; \
	done; \
	scripts/remove-made-folders.sh "$(INSTALL_RECORD)" || status=1; exit $$status

# The Debian package and the portable archive in dist/, built by the release toolchain in a tree
# of its own (build/release/portable): Debian 11's GCC and libraries (build/deps/sysroot-debian11).
package: configure
	@cmake --build $(BUILD_DIR) --target kov_package -j $(JOBS)

# Installs the archive and the .deb in minimal Debian 11, 12 and 13 roots (build/portability),
# plays audio through both bundles there with a host built the same way and compares it with the
# same run here, and `make`'s own bundles here too, and starts the programs there. Needs root
# (debootstrap, chroot).
portability: build package
	@scripts/portability.sh

# Clones this commit twice, at two different paths, builds the packages in each (once as an IDE
# builds them, once with `make package`, without ccache) and compares the files byte for byte.
reproducible:
	@scripts/check-reproducible.sh

test: configure-test
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@cd $(BUILD_DIR) && $(XVFB) ctest --output-on-failure -j 2
	@$(MAKE) --no-print-directory sanitize

# Holds the gate's own e^x and 10^x to the nearest float for every argument the gate can meet:
# 10^x over [-4.5, 0], e^x over every negative float (tools/verify-math/VerifyMath.cpp).
# VERIFY_MATH_ARGS=--all checks both over every float.
verify-math: configure-test
	@cmake --build $(BUILD_DIR) --target kov_verify_math -j $(JOBS)
	@$(BUILD_DIR)/tools/kov_verify_math $(VERIFY_MATH_ARGS)

# The sanitizer trees, clang-built, each with only what its tests need:
#   build/asan  AddressSanitizer + UndefinedBehaviorSanitizer: unit and host tests (with an
#               instrumented bundles), the seed check and a short fixed-seed run of each fuzzer
#   build/tsan  ThreadSanitizer: the threaded real-time tests alone, the processor's and the CLAP's
sanitize: setup-test
	@$(ASAN_CONFIGURE)
	@cmake --build $(ASAN_DIR) --target kov_unit_tests kov_host_tests kov_render_tests $(FUZZERS) kov_fuzz_seeds -j $(JOBS)
	@cd $(ASAN_DIR) && $(XVFB) ctest --output-on-failure -j 2
	@[ -f $(TSAN_DIR)/build.ninja ] || cmake -S . -B $(TSAN_DIR) $(SAN_CMAKE_ARGS) -DKOV_SANITIZE=thread -DKOV_THREADED_TEST_ONLY=ON
	@cmake --build $(TSAN_DIR) --target kov_threaded_tests kov_clap_threaded_tests -j $(JOBS)
	@cd $(TSAN_DIR) && $(XVFB) ctest --output-on-failure

# Every fuzzer for FUZZ_SECONDS each, from its committed seeds plus what earlier runs found (kept
# in build/asan/fuzz/<fuzzer>/corpus); findings land in build/asan/fuzz/<fuzzer>/. FUZZ_ARGS adds
# libFuzzer options, e.g. FUZZ_ARGS=-fork=2.
fuzz: setup-test
	@$(ASAN_CONFIGURE)
	@cmake --build $(ASAN_DIR) --target $(FUZZERS) -j $(JOBS)
	@for fuzzer in $(FUZZERS); do \
		seeds=tests/fuzz/corpus; size=; \
		case $$fuzzer in kov_vst3_*) seeds=tests/fuzz/corpus-vst3;; kov_lv2_*) seeds=tests/fuzz/corpus-lv2;; \
			kov_clap_state_*) seeds=tests/fuzz/corpus-clap-state;; kov_clap_events_*) seeds=tests/fuzz/corpus-clap-events;; \
			kov_render_*) seeds=tests/fuzz/corpus-render; size="-max_len=8192 -close_fd_mask=3";; esac; \
		echo "fuzz: $$fuzzer for $(FUZZ_SECONDS) s"; \
		$(XVFB) bash tests/fuzz/run-fuzzer.sh $(ASAN_DIR)/tests/fuzz/$$fuzzer $(ASAN_DIR)/fuzz/$$fuzzer $$seeds \
			$$size -max_total_time=$(FUZZ_SECONDS) $(FUZZ_ARGS) || exit 1; \
	done

# Writes the fuzzers' seeds (the saved state of each factory preset: the processor's own bytes,
# and each built bundle's as its format's client saves them; the CLAP events fuzzer's scripts)
# after a change of the presets or of the state format, and the render fuzzer's audio files
# (every format this libsndfile writes).
fuzz-seeds: setup-test
	@$(ASAN_CONFIGURE)
	@cmake --build $(ASAN_DIR) --target kov_fuzz_seeds kov_format_seeds kov_render_seeds -j $(JOBS)
	@$(ASAN_DIR)/tests/fuzz/kov_fuzz_seeds tests/fuzz/corpus
	@$(XVFB) $(ASAN_DIR)/tests/fuzz/kov_format_seeds tests/fuzz/corpus-vst3 tests/fuzz/corpus-lv2 \
		tests/fuzz/corpus-clap-state tests/fuzz/corpus-clap-events
	@$(ASAN_DIR)/tests/fuzz/kov_render_seeds tests/fuzz/corpus-render

# The benchmarks in a Release tree of their own, build/bench, with the packages only they need
# (LSP's LADSPA gate, the comparison, and ladspa.h); under Xvfb for the editor figures. Five
# repetitions in random order, so a build running alongside weighs on every gate alike. Then
# kov-gate-render's bench (bench-render).
BENCH_PACKAGES := lsp-plugins-ladspa ladspa-sdk ffmpeg sox time
bench:
	@scripts/setup.sh --test $(BENCH_PACKAGES)
	@cmake -S . -B build/bench $(CMAKE_ARGS) -DKOV_BUILD_BENCH=ON > /dev/null
	@cmake --build build/bench --target kov_bench -j $(JOBS)
	@$(XVFB) build/bench/bench/kov_bench --benchmark_min_time=1 --benchmark_repetitions=5 \
		--benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true
	@$(MAKE) --no-print-directory bench-render

# kov-gate-render against ffmpeg's agate and SoX's compand (Debian's) and a plain copy through
# libsndfile, on one 10-minute stereo 24-bit file, single-threaded, in turns; and its peak memory
# over file lengths (bench/render-bench.sh; the programme files stay in build/bench/render-bench).
bench-render:
	@scripts/setup.sh --test $(BENCH_PACKAGES)
	@cmake -S . -B build/bench $(CMAKE_ARGS) -DKOV_BUILD_BENCH=ON > /dev/null
	@cmake --build build/bench --target KovGate_Render kov_render_bench_audio kov_sndfile_copy -j $(JOBS)
	@bench/render-bench.sh build/bench

# Xruns of a private JACK server (dummy driver) at a small period over XRUN_SECONDS, alone and
# with kov-gate gating a signal through it. A measurement, not a test: at small periods the
# dummy driver misses deadlines by itself on a busy machine.
xruns: configure-test
	@cmake --build $(BUILD_DIR) --target kov_jack_xruns -j $(JOBS)
	@$(XVFB) $(BUILD_DIR)/tests/standalone/kov_jack_xruns $(XRUN_PERIOD) $(XRUN_SECONDS)

# Loads the built bundle through the host, plays gated audio and grabs the real editor window.
screenshot: configure-test
	@cmake --build $(BUILD_DIR) --target kov_screenshot KovGate_VST3 -j $(JOBS)
	@mkdir -p docs
	@xvfb-run -a -s "-screen 0 1280x800x24" $(BUILD_DIR)/tools/kov_screenshot docs/editor.png

clean:
	rm -rf $(BUILD_DIR)
