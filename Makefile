# velm developer entry points. `make test` and `make demo` work on a fresh
# machine: they install what is missing, build, then test or run an example.
VENV ?= .venv
PY := $(VENV)/bin/python
JOBS ?= $(shell nproc)
CMAKE := $(shell command -v cmake 2>/dev/null || echo $(VENV)/bin/cmake)
CPP_BUILD := build/cpp
DEMO_CONFIG ?= examples/munk_deep_water.json
DEMO_OUT ?= out/demo

.PHONY: deps build cpp test cpp-test py-test demo bench sanitize fuzz typecheck wheel clean

deps:
	scripts/install-deps

# The extension module and the companion package, installed into the venv.
build: deps
	$(PY) -m pip install -q --no-build-isolation --no-deps -C build-dir=build/py .

# The core library with its C++ tests and micro-benchmarks.
cpp: deps
	$(CMAKE) -S . -B $(CPP_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DVELM_BUILD_TESTS=ON -DVELM_BUILD_BENCH=ON -DVELM_BUILD_MODULE=OFF \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja >/dev/null
	$(CMAKE) --build $(CPP_BUILD) -j $(JOBS)

cpp-test: cpp
	cd $(CPP_BUILD) && ctest --output-on-failure

py-test: build
	$(PY) -m pytest -q tests/python

test: cpp-test py-test

# Self-contained wheel for one interpreter (PYTHON_VERSION, default the
# venv's), repaired by auditwheel into wheelhouse/.
PYTHON_VERSION ?= $(shell $(PY) -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)
wheel: deps
	scripts/build-wheel $(or $(PYTHON_VERSION),3.12) wheelhouse

typecheck: deps
	$(PY) -m mypy

demo: build
	$(PY) -m velmtools run $(DEMO_CONFIG) --out $(DEMO_OUT)/result.npz \
	  --plot $(DEMO_OUT)/tl.png --rays $(DEMO_OUT)/rays.png --force

# Micro-benchmarks, then the reference cases at bench size
# (REFERENCE_ARGS="--size full" for the questions as posed).
REFERENCE_ARGS ?=
bench: cpp
	$(CPP_BUILD)/velm_bench
	$(CPP_BUILD)/velm_reference_cases $(REFERENCE_ARGS)

# Sanitized builds: -O1 with debug information, every report fatal (the
# process stops at the first one with a non-zero status).
SANITIZE ?= address,undefined
SANITIZE_DIR = build/sanitize-$(subst $(comma),-,$(SANITIZE))
ASAN_DIR := build/sanitize-address-undefined
SANITIZER_OPTIONS := ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
configure_sanitized = $(CMAKE) -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
  -DVELM_BUILD_MODULE=OFF -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja $(2) >/dev/null
comma := ,

# `make sanitize`: the C++ tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then both fuzz targets over the examples and
# FUZZ_SMOKE_RUNS mutations of them. SANITIZE=thread: the engine's tests (the
# pool, the polled run, the reduction, progress) under ThreadSanitizer, against
# a oneTBB built with it (scripts/tsan-tbb says why); the reference cases on a
# single worker, which share nothing between threads, are left out.
FUZZ_SMOKE_RUNS ?= 2000
sanitize: deps
ifeq ($(findstring thread,$(SANITIZE)),)
	$(call configure_sanitized,$(SANITIZE_DIR),-DVELM_SANITIZE=$(SANITIZE) -DVELM_BUILD_TESTS=ON -DVELM_BUILD_FUZZ=ON)
	$(CMAKE) --build $(SANITIZE_DIR) -j $(JOBS)
	$(SANITIZER_OPTIONS) $(SANITIZE_DIR)/velm_cpp_tests
	for target in reader engine; do \
	  $(SANITIZER_OPTIONS) $(SANITIZE_DIR)/velm_fuzz_$$target -runs=$(FUZZ_SMOKE_RUNS) examples/*.json || exit 1; \
	done
else
	tbb=$$(scripts/tsan-tbb) && $(call configure_sanitized,$(SANITIZE_DIR),-DVELM_SANITIZE=$(SANITIZE) \
	  -DVELM_BUILD_TESTS=ON -DVELM_TEST_DIRS=engine -DTBB_DIR=$$tbb)
	$(CMAKE) --build $(SANITIZE_DIR) -j $(JOBS)
	$(SANITIZER_OPTIONS) $(SANITIZE_DIR)/velm_cpp_tests --gtest_filter='-*ReferenceGolden*_1_workers'
endif

# `make fuzz`: the reader's and the engine's fuzz targets under
# AddressSanitizer and UndefinedBehaviorSanitizer for FUZZ_SECONDS each, seeded
# with the examples. With clang++ (Debian: clang and libclang-rt-14-dev) they
# are coverage-guided libFuzzer runs that keep what they find in
# build/fuzz-corpus/; otherwise the standalone driver mutates the examples at
# random in the address-sanitized tree. A failing input is kept in ./crash-*.
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= $(shell command -v clang++ 2>/dev/null)
FUZZ_DIR = $(if $(FUZZ_CXX),build/fuzz-clang,$(ASAN_DIR))
fuzz: deps
	CXX=$(or $(FUZZ_CXX),$(CXX)) $(call configure_sanitized,$(FUZZ_DIR),-DVELM_SANITIZE=address$(comma)undefined \
	  -DVELM_BUILD_FUZZ=ON $(if $(FUZZ_CXX),,-DVELM_BUILD_TESTS=ON))
	$(CMAKE) --build $(FUZZ_DIR) -j $(JOBS) --target velm_fuzz_reader velm_fuzz_engine
	for target in reader engine; do \
	  mkdir -p build/fuzz-corpus/$$target && \
	  $(SANITIZER_OPTIONS) $(FUZZ_DIR)/velm_fuzz_$$target -max_total_time=$(FUZZ_SECONDS) \
	    $(if $(FUZZ_CXX),build/fuzz-corpus/$$target) examples || exit 1; \
	done

clean:
	rm -rf build out wheelhouse
