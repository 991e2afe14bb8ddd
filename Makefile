# Set-up and everyday commands. `make test` is what CI runs (through .ci/run).

JOBS       ?= $(shell nproc)
BUILD      := build
ASAN_BUILD := build-asan
CMAKE_GEN  := -G Ninja

.PHONY: deps release asan test bench demo clean

deps:
	@bash scripts/install-deps

release: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Address and undefined-behaviour sanitizers over the libraries, the receiver
# and their tests; optimised a little so the image-sized tests stay quick.
asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DOSTREL_SANITIZE=ON -DOSTREL_BUILD_BENCHMARKS=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test: release asan
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 900

# Runs every benchmark program (figures only; nothing here is a pass/fail test).
bench: release
	@for program in $(BUILD)/bench/*; do [ -x "$$program" ] && "$$program" || exit 1; done

demo: release
	bash scripts/demo

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
