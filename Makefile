# The two commands of the README: `make run` and `make test`. Everything else is a helper.
JOBS ?= $(shell nproc)

.PHONY: setup ui build-app run test bench soak

setup:
	@scripts/setup

# The web interface's build output is embedded into the application.
ui: setup
	cd ui && npm run build

# Running needs the web interface and the executable, not the tests or benchmarks.
build-app: ui
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target tarnwell

run: build-app
	@scripts/run

# The web interface's tests, then the concurrency tests under the thread sanitizer, then the
# hostile-input tests in the release build (a misread the debug build survives can crash the
# optimised one), then every test of the debug build, the end-to-end runs last.
test: ui
	cd ui && npm run typecheck && npm test && npm run test:browser
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target concurrency_tests
	ctest --preset tsan --no-tests=ignore
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target hostile_input_tests
	ctest --preset release
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug --label-exclude e2e
	# The end-to-end runs react to wall-clock market timing; one retry absorbs a starved machine.
	ctest --preset debug --label-regex e2e --repeat until-pass:2

bench: setup
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target benchmarks
	@scripts/bench

# The whole application soaked against a live fake market, 35 minutes by default (SOAK_MINUTES
# and the other settings: bench/app_soak/soak_settings.hpp). Apart from `make bench`: it is long.
soak: setup
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target app_soak
	build/release/soaks/app_soak
