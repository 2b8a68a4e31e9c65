# make build | run | demo | test | package | screenshot
PRESET ?= default
BUILD_DIR := build
JOBS ?= $(shell nproc)
# Qt itself is not built with ThreadSanitizer: watch our code's memory, and take the
# synchronisation Qt does through pthreads into account.
export TSAN_OPTIONS ?= ignore_noninstrumented_modules=1 halt_on_error=0 die_after_fork=0
export LSAN_OPTIONS ?= suppressions=$(CURDIR)/scripts/lsan.supp

.PHONY: deps configure build run demo test test-asan test-tsan format format-check tidy package package-check screenshot clean fuzz torture crash reliability bench

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	./$(BUILD_DIR)/vektand-confhelper

# The program over a sample library with three simulated controllers (scripts/demo.sh), reset
# on every run; DEMO_WINDOW=0 keeps the window offscreen.
DEMO_WINDOW ?= 1
demo: build
	DEMO_WINDOW=$(DEMO_WINDOW) VEKTAND_BUILD_DIR=$(BUILD_DIR) bash scripts/demo.sh

# CTEST_ARGS picks tests, e.g. CTEST_ARGS="-R web_server".
test: build
	@bash scripts/install-deps.sh test
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The house rules: formatting (.clang-format) and clang-tidy's checks (.clang-tidy).
format:
	@bash scripts/install-deps.sh check
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i

format-check:
	@bash scripts/install-deps.sh check
	bash scripts/check-format.sh

tidy: build
	@bash scripts/install-deps.sh check
	bash scripts/check-tidy.sh

test-asan:
	$(MAKE) test PRESET=asan BUILD_DIR=build-asan

test-tsan:
	$(MAKE) test PRESET=tsan BUILD_DIR=build-tsan

# Fuzzers (clang, libFuzzer): FUZZ_SECONDS a target, 60 by default.
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	bash scripts/run-fuzzers.sh

# The long forms of the reliability checks, then docs/reliability.md from their figures.
torture: build
	cd $(BUILD_DIR) && TORTURE_SECONDS=$${TORTURE_SECONDS:-60} ctest --output-on-failure -R tst_torture

crash: build
	cd $(BUILD_DIR) && CRASH_KILLS=$${CRASH_KILLS:-200} ctest --output-on-failure -R tst_crash_safety

reliability: fuzz torture crash
	cd $(BUILD_DIR) && ctest --output-on-failure -R 'tst_fault_injection|tst_controller_faults|tst_security'
	bash scripts/reliability-report.sh

# Benchmarks against nginx, python3 -m http.server, curl, ls -f and a minimal Qt window;
# writes bench/RESULTS.md.
bench: build
	@bash scripts/install-deps.sh bench
	python3 bench/run.py $(BUILD_DIR)

# The Debian package, build-package/vektand-confhelper_<version>_<architecture>.deb, from a
# release build of its own.
package:
	@bash scripts/install-deps.sh package
	@cmake --preset package >/dev/null
	@cmake --build --preset package -j $(JOBS)
	cd build-package && cpack

# Builds the package, validates it, installs it, runs the installed program and removes it again.
package-check:
	bash scripts/package-check.sh

screenshot: build
	bash scripts/screenshot.sh

clean:
	rm -rf build build-asan build-tsan build-package
