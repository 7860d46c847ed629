# The two commands of the README: `make run` and `make test`. Everything else is a helper.
JOBS ?= $(shell nproc)

.PHONY: setup run test test-debug test-tsan bench build-release

setup:
	@scripts/setup

build-release: setup
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

run: build-release
	@scripts/run

# The concurrency tests run first under the thread sanitizer, then every test in the debug build.
test: setup
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target concurrency_tests
	ctest --preset tsan --no-tests=ignore
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug

bench: build-release
	cmake --build --preset release -j $(JOBS) --target benchmarks
	@scripts/bench
