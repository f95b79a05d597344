# Entry points: make run, make test, make bench.
ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST))))
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 15
export CCACHE_BASEDIR := $(ROOT)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 20G

.PHONY: deps release test test-build bench run fuzz frontend clean

deps:
	@bash $(ROOT)/scripts/install-deps

frontend: deps
	@if [ -f $(ROOT)/frontend/package.json ]; then cd $(ROOT)/frontend && npm run build; fi

release: deps frontend
	cmake -S $(ROOT) -B $(ROOT)/build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(ROOT)/build/release -j $(JOBS)

run: release
	$(ROOT)/build/release/src/tolvenar-projects $(ARGS)

test-build: deps frontend
	cmake -S $(ROOT) -B $(ROOT)/build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
	  -DTOLVENAR_SANITIZE=ON -DTOLVENAR_FUZZ=ON
	cmake --build $(ROOT)/build/test -j $(JOBS)

test: test-build
	cd $(ROOT)/build/test && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash $(ROOT)/scripts/run-fuzzers $(ROOT)/build/test

fuzz: test-build
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash $(ROOT)/scripts/run-fuzzers $(ROOT)/build/test

bench: release
	@bash $(ROOT)/scripts/run-benches $(ROOT)/build/release

clean:
	rm -rf $(ROOT)/build
