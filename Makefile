# The two commands a newcomer needs: `make test` and `make demo`. Both install what is missing.
JOBS ?= 2
# ctest runs one more test than there are cores: many of them wait on a child process or a socket.
TEST_JOBS ?= 4
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
ARGS ?=
# 1 puts the demo's endpoint vm01 on a real Docker Engine (needs root; see scripts/demo).
ENGINE ?=
# 1 with ENGINE=1: the newer build the demo pushes to vm01's engine fails its health check.
BROKEN ?=
# ce plays a Community Edition server in the demo, be (the simulator's default) a Business one;
# empty leaves the choice to the simulator.
EDITION ?=

.PHONY: all deps build build-demo test unit-asan unit-tsan fuzz demo bench package format clean

all: build

deps:
	scripts/install-deps

# The README's Release build, with warnings as errors as in every developer and CI build.
WERROR ?= ON

# New build folders use Ninja, which compiles a target's sources while the libraries it links are
# still being built; a folder made earlier keeps its generator.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)

configure = cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=Release \
	  -DPCTL_WERROR=$(WERROR) >/dev/null

build: deps
	$(configure)
	cmake --build $(BUILD) -j$(JOBS)

# Only what the demo runs: the tool and the simulator, none of the tests.
build-demo: deps
	$(configure)
	cmake --build $(BUILD) -j$(JOBS) --target portainerctl portainer-sim

# Every test, then the unit tests and the replay of the fuzz seed corpus under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the tests of the worker pools under ThreadSanitizer. The
# sanitizer builds keep only line tables for their stack traces, and the ThreadSanitizer build
# optimises lightly, which keeps them quick to compile and to run.
test: build unit-asan unit-tsan
	cd $(BUILD) && ctest --output-on-failure -j$(TEST_JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j$(TEST_JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ./concurrency_tests

unit-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(call generator,$(ASAN_BUILD)) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DPCTL_SANITIZE=ON -DPCTL_UNIT_ONLY=ON -DPCTL_WERROR=$(WERROR) >/dev/null
	cmake --build $(ASAN_BUILD) -j$(JOBS) --target unit_tests fuzz_replays

unit-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(call generator,$(TSAN_BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DPCTL_TSAN=ON -DPCTL_UNIT_ONLY=ON \
	  -DPCTL_WERROR=$(WERROR) >/dev/null
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target concurrency_tests

# The fuzz targets built with clang and libFuzzer, each run for FUZZ_SECONDS over a scratch copy
# of its seed corpus (fuzz/corpus/); fails when one finds a crash, leak or undefined behaviour.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) $(call generator,$(FUZZ_BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DPCTL_FUZZ=ON -DPCTL_UNIT_ONLY=ON -DPCTL_WERROR=$(WERROR) >/dev/null
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_targets
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz $(FUZZ_BUILD)

demo: build-demo
	ENGINE="$(ENGINE)" BROKEN="$(BROKEN)" EDITION="$(EDITION)" scripts/demo $(ARGS)

# Figures of the inventory load on a large generated site, of the update and bulk actions and of
# a site four times as large, and of what the watches of --wait add (not a test; see bench/). ARGS
# go to the first, ACTION_ARGS to the second (for example ACTION_ARGS="--only actions"),
# WATCH_ARGS to the third.
bench: build
	bench/inventory_load.py $(ARGS)
	@echo
	bench/actions.py $(ACTION_ARGS)
	@echo
	bench/watch.py $(WATCH_ARGS)

# The Debian package (its dependencies computed from the libraries the program links).
package: build
	cd $(BUILD) && cpack -G DEB

format:
	find src tests sim bench fuzz -name '*.h' -o -name '*.cc' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
