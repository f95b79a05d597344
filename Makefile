# Entry points: make run, make test, make bench.
ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST))))
JOBS ?= $(shell nproc)
# Wall-clock seconds for all fuzz targets together (FUZZ_SECONDS=n fixes the time per target).
FUZZ_BUDGET ?= 120
FUZZ_ENV = FUZZ_BUDGET=$(FUZZ_BUDGET) $(if $(FUZZ_SECONDS),FUZZ_SECONDS=$(FUZZ_SECONDS))
export CCACHE_BASEDIR := $(ROOT)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 20G
# Without these ccache compiles every file that uses a precompiled header, and caches none of them.
export CCACHE_SLOPPINESS := pch_defines,time_macros
# A hit hashes every file the unit read, the precompiled header's 120-150 MB among them; the inode
# cache hashes each file once per build instead of once per unit.
export CCACHE_INODECACHE := 1

.PHONY: deps release test test-build bench run fuzz frontend clean

deps:
	@bash $(ROOT)/scripts/install-deps

frontend: deps
	@if [ -f $(ROOT)/frontend/package.json ]; then bash $(ROOT)/scripts/build-frontend; fi

release: deps frontend
	cmake -S $(ROOT) -B $(ROOT)/build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVENAR_LIB_UNITY=$(LIB_UNITY)
	cmake --build $(ROOT)/build/release -j $(JOBS)

run: release
	$(ROOT)/build/release/src/tolvenar-projects $(ARGS)

# The test build carries a release key of its own, so the update tests can sign what it accepts.
UPDATE_TEST_KEY := $(ROOT)/build/test/update-test-key

# Line tables only: sanitizer reports and backtraces keep their files and lines, and the tree
# compiles in about a third less time than with full debug information (the same code either way).
TEST_CFLAGS ?= -O1 -g1
# The test executables' own files only drive the libraries, which keep TEST_CFLAGS: at -Og they
# compile in about a third less time and still run about as fast (-O0 compiles no faster, and
# its copies of the engine's inline functions, which the linker may pick, slow some tests to
# twice their time). The sanitizers see them either way.
TEST_OPT ?= -Og
# Library files per compile unit: in the sanitizer build each file made its own instrumented copies
# of the same inline functions and templates (a quarter to a half of a library's compile time); the
# Release tree compiled each file on its own in about 1,000 s on two processors, half of that in
# units. Both trees build them the same way, so the Release unit tests test what ships.
LIB_UNITY ?= 8

test-build: deps frontend
	@mkdir -p $(ROOT)/build/test && { [ -f $(UPDATE_TEST_KEY).sec ] || \
	  minisign -G -W -f -p $(UPDATE_TEST_KEY).pub -s $(UPDATE_TEST_KEY).sec >/dev/null; }
	cmake -S $(ROOT) -B $(ROOT)/build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="$(TEST_CFLAGS)" -DCMAKE_C_FLAGS_DEBUG="$(TEST_CFLAGS)" \
	  -DTOLVENAR_SANITIZE=ON -DTOLVENAR_FUZZ=ON -DTOLVENAR_TEST_OPT="$(TEST_OPT)" -DTOLVENAR_LIB_UNITY=$(LIB_UNITY) \
	  -DTOLVENAR_UPDATE_PUBKEY=$$(base64 -w0 $(UPDATE_TEST_KEY).pub) \
	  -DTOLVENAR_UPDATE_TEST_SECKEY=$(UPDATE_TEST_KEY).sec
	cmake --build $(ROOT)/build/test -j $(JOBS) --target tv_checks

# The unit tests of the Release build: what `make run` ships is optimised differently from the
# sanitizer build. Fuzz replays, end-to-end and front-end tests run in the test build only, so the
# Release tree builds only what its unit tests run (tv_unit_checks: no benchmarks, no fuzz targets).
# Their own files take TEST_OPT here too: at -O3 they were 40 % of that tree's cold compile time,
# at -Og half of that; the libraries they test keep the Release flags.
RELEASE_TESTS = -LE 'fuzz|e2e|frontend' -E '^engine_configures_without_the_application$$'

# The program and its command tool set OMP_THREAD_LIMIT=1 for themselves and start once more when
# it is missing; the tests start them thousands of times, so it is set for them here and each
# start loads the libraries once (tests/thread_limit_e2e.py starts without it).
TEST_ENV = OMP_THREAD_LIMIT=1
# Tests run on as many processors as the machine has: one more (a cold two-processor run kept both
# busy only 72 % of its tests' time) left the content index's rest measured at 0.15 % of a core.
TEST_JOBS ?= $(JOBS)

# Builds, runs the tests (the front end's among them) and the fuzz targets, then builds Release
# and runs its unit tests, and prints how long each part took.
test:
	@start=$$(date +%s); rc=0; \
	$(MAKE) --no-print-directory test-build || rc=$$?; built=$$(date +%s); \
	if [ $$rc -eq 0 ]; then \
	  (cd $(ROOT)/build/test && $(TEST_ENV) ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(TEST_JOBS)) || rc=$$?; \
	fi; tested=$$(date +%s); \
	if [ $$rc -eq 0 ]; then $(FUZZ_ENV) bash $(ROOT)/scripts/run-fuzzers $(ROOT)/build/test || rc=$$?; fi; \
	fuzzed=$$(date +%s); \
	if [ $$rc -eq 0 ]; then \
	  cmake -S $(ROOT) -B $(ROOT)/build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DTOLVENAR_TEST_OPT="$(TEST_OPT)" -DTOLVENAR_LIB_UNITY=$(LIB_UNITY) >/dev/null && \
	  cmake --build $(ROOT)/build/release -j $(JOBS) --target tv_unit_checks || rc=$$?; \
	fi; release_built=$$(date +%s); \
	if [ $$rc -eq 0 ]; then \
	  (cd $(ROOT)/build/release && $(TEST_ENV) ctest --output-on-failure -j $(JOBS) $(RELEASE_TESTS)) || rc=$$?; \
	fi; ended=$$(date +%s); \
	echo "time: build $$((built - start))s, tests $$((tested - built))s, fuzz $$((fuzzed - tested))s," \
	  "release build $$((release_built - fuzzed))s, release tests $$((ended - release_built))s" \
	  "(added $$((ended - fuzzed))s), total $$((ended - start))s"; \
	exit $$rc

fuzz: test-build
	@$(FUZZ_ENV) bash $(ROOT)/scripts/run-fuzzers $(ROOT)/build/test

bench: release
	@bash $(ROOT)/scripts/run-benches $(ROOT)/build/release

clean:
	rm -rf $(ROOT)/build
