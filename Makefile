# make build | run | test | screenshot
PRESET ?= default
BUILD_DIR := build
JOBS ?= $(shell nproc)
# Qt itself is not built with ThreadSanitizer: watch our code's memory, and take the
# synchronisation Qt does through pthreads into account.
export TSAN_OPTIONS ?= ignore_noninstrumented_modules=1 halt_on_error=0
export LSAN_OPTIONS ?= suppressions=$(CURDIR)/scripts/lsan.supp

.PHONY: deps configure build run test test-asan test-tsan screenshot clean fuzz

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	./$(BUILD_DIR)/vektand-confhelper

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

test-asan:
	$(MAKE) test PRESET=asan BUILD_DIR=build-asan

test-tsan:
	$(MAKE) test PRESET=tsan BUILD_DIR=build-tsan

# Fuzzers (clang, libFuzzer): FUZZ_SECONDS a target, 60 by default.
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	bash scripts/run-fuzzers.sh

screenshot: build
	bash scripts/screenshot.sh

clean:
	rm -rf build build-asan build-tsan
