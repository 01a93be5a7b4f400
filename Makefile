# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
# The benchmarks measure the optimised build without assertions, in a tree of their own.
BENCH_DIR ?= build-bench
JOBS ?= $(shell nproc)
# The fuzz targets: a clang tree of their own; `make fuzz` runs each for FUZZ_SECONDS, FUZZ_JOBS at
# once; `make test` runs each over its seeds and regressions plus FUZZ_TEST_SECONDS, all at once
# as far as memory allows.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= $(JOBS)
FUZZ_TEST_SECONDS ?= 30

.PHONY: all deps configure build test run bench fuzz fuzz-build format tidy clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The fuzz tree builds beside the tests, at a lower priority: the page's end-to-end runs leave the
# cores idle for much of their time, waiting on the programs they drive.
test: build
	@nice -n 10 $(MAKE) --no-print-directory fuzz-build >$(BUILD_DIR)/fuzz-build.log 2>&1 & fuzz=$$!; \
	  ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300; tests=$$?; \
	  if [ $$tests -ne 0 ]; then bash scripts/show-failures $(BUILD_DIR); fi; \
	  wait $$fuzz; built=$$?; \
	  if [ $$built -ne 0 ]; then echo "the fuzz tree failed to build:"; cat $(BUILD_DIR)/fuzz-build.log; fi; \
	  [ $$tests -eq 0 ] && [ $$built -eq 0 ]
	@bash scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_TEST_SECONDS) all

fuzz-build: deps
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMONTARO_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
	@cmake --build $(FUZZ_DIR) --target fuzz -j $(JOBS)

fuzz: fuzz-build
	@bash scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_JOBS)

run: build
	@bash scripts/run-dev $(BUILD_DIR)

bench: deps
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMONTARO_ASSERTIONS=OFF \
	  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
	@cmake --build $(BENCH_DIR) --target bench -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

format:
	@cmake --build $(BUILD_DIR) --target format

tidy:
	@cmake --build $(BUILD_DIR) --target tidy

clean:
	@rm -rf $(BUILD_DIR) $(BENCH_DIR) $(FUZZ_DIR)
