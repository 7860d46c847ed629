# The two commands of the README: `make run` and `make test`. Everything else is a helper.
JOBS ?= $(shell nproc)

.PHONY: setup ui run test bench build-release

setup:
	@scripts/setup

# The web interface's build output is embedded into the application.
ui: setup
	cd ui && npm run build

build-release: ui
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

run: build-release
	@scripts/run

# The web interface's tests, then the concurrency tests under the thread sanitizer, then every
# test of the debug build.
test: ui
	cd ui && npm run typecheck && npm test && npm run test:browser
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target concurrency_tests
	ctest --preset tsan --no-tests=ignore
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug

bench: build-release
	cmake --build --preset release -j $(JOBS) --target benchmarks
	@scripts/bench
