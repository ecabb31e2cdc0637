# velm developer entry points. `make test` and `make demo` work on a fresh
# machine: they install what is missing, build, then test or run an example.
VENV ?= .venv
PY := $(VENV)/bin/python
JOBS ?= $(shell nproc)
CMAKE := $(shell command -v cmake 2>/dev/null || echo $(VENV)/bin/cmake)
CPP_BUILD := build/cpp
DEMO_CONFIG ?= examples/munk_deep_water.json
DEMO_OUT ?= out/demo

.PHONY: deps build cpp test cpp-test py-test demo bench sanitize typecheck wheel clean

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

# C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer
# (SANITIZE=thread for ThreadSanitizer).
SANITIZE ?= address,undefined
sanitize: deps
	$(CMAKE) -S . -B build/sanitize-$(subst $(comma),-,$(SANITIZE)) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DVELM_BUILD_TESTS=ON -DVELM_BUILD_MODULE=OFF \
	  -DVELM_SANITIZE=$(SANITIZE) -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja >/dev/null
	$(CMAKE) --build build/sanitize-$(subst $(comma),-,$(SANITIZE)) -j $(JOBS)
	build/sanitize-$(subst $(comma),-,$(SANITIZE))/velm_cpp_tests

comma := ,

clean:
	rm -rf build out wheelhouse
