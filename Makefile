# Set-up and everyday commands. `make test` is what CI runs (through .ci/run).

JOBS       ?= $(shell nproc)
BUILD      := build
ASAN_BUILD := build-asan
CMAKE_GEN  := -G Ninja

.PHONY: deps release asan layers test bench demo clean fuzz

deps:
	@bash scripts/install-deps

# Debug information is line tables only (-g1) here and in the sanitizer build:
# enough for backtraces and sanitizer reports with file and line, and about a
# third less compile time than full debug information, which on a two-core
# machine keeps `make test` well inside its time budget.
DEBUG_INFO := -g1

release: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG"
	cmake --build $(BUILD) -j $(JOBS)

# Address and undefined-behaviour sanitizers over the libraries, the receiver
# and their tests; optimised a little so the image-sized tests stay quick.
asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$(DEBUG_INFO) -O1" \
	  -DCMAKE_C_FLAGS_DEBUG="$(DEBUG_INFO) -O1" -DOSTREL_SANITIZE=ON -DOSTREL_BUILD_BENCHMARKS=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# Refuses an include that crosses the layers (the rules are in the script).
layers:
	bash scripts/check-layers

test: layers release asan
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 900

# Runs every benchmark program (figures only; nothing here is a pass/fail test).
bench: release
	@for program in $(BUILD)/bench/*; do [ -x "$$program" ] && "$$program" || exit 1; done

# libFuzzer runs of every parser target (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), FUZZ_SECONDS each, at most FUZZ_PARALLEL at once;
# FUZZ_TARGETS picks some (default all). Not part of `make test`, which only
# replays the seed corpora.
FUZZ_BUILD    := build-fuzz
FUZZ_SECONDS  ?= 60
FUZZ_PARALLEL ?= 2
FUZZ_TARGETS  ?=
FUZZ_FLAGS    := -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer

fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_C_FLAGS="$(FUZZ_FLAGS)" -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
	  -DOSTREL_FUZZ_ENGINE=ON -DOSTREL_BUILD_FUZZ_REPLAY=OFF -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCHMARKS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target ostrel_fuzz_targets
	FUZZ_PARALLEL=$(FUZZ_PARALLEL) bash fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

demo: release
	bash scripts/demo

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
