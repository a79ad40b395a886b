# make run   — install what is missing, build the program and the stand-in
#              service, start both (STANDIN_PORT=N and DASHBOARD_PORT=N
#              choose the ports)
# make test  — install what is missing, build and run every test (GUI tests
#              under Xvfb), each test program built and run once
BUILD ?= build
TSAN_BUILD ?= build-tsan
# Shared-state tests that also run under ThreadSanitizer.
TSAN_TESTS ?= params_concurrency_test|runner_test
# The AddressSanitizer + UndefinedBehaviorSanitizer build runs the tests of
# these labels (only their targets are built); in `make test` the ordinary
# build runs the others (the browser tests).
ASAN_BUILD ?= build-asan
ASAN_LABELS ?= unit|integration|gui
# The libFuzzer build (clang) and how long each target runs in `make test`;
# `make fuzz FUZZ_SECONDS=600` fuzzes longer.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 5
JOBS  ?= $(shell nproc)
STANDIN_PORT ?= 8765
DASHBOARD_PORT ?= 6698

XVFB := xvfb-run -a -s "-screen 0 1600x1000x24"
# Leaks are not looked for: Tcl, fontconfig and libcurl keep process-long
# allocations that would drown real reports.
ASAN_ENV := ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
# Builds the targets of the tests that `ctest $(2)` selects in build folder
# $(1) (a test's target has its name), then runs those tests; $(3) goes
# before ctest (the environment).
define build_and_run
	@targets=$$(cd $(1) && ctest -N $(2) | sed -n 's/^ *Test *#[0-9]*: *//p'); \
	  if [ -n "$$targets" ]; then cmake --build $(1) -j $(JOBS) --target $$targets; fi
	@cd $(1) && $(3) $(XVFB) ctest $(2) --output-on-failure -j $(JOBS)
endef

.PHONY: deps configure build program test run clean tsan asan fuzz \
        asan-configure asan-unit asan-rest tsan-configure fuzz-configure ordinary

deps:
	@bash build-aux/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Everything of the ordinary build: the program, the stand-in, every test
# and benchmark.
build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# What `make run` starts: the program and the stand-in service.
program: configure
	@cmake --build $(BUILD) -j $(JOBS) --target lanqiai lq_standin

run: program
	@bash build-aux/run.sh $(BUILD) $(STANDIN_PORT) $(DASHBOARD_PORT)

tsan-configure: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLQ_TSAN=ON >/dev/null

tsan: tsan-configure
	$(call build_and_run,$(TSAN_BUILD),-R '^($(TSAN_TESTS))$$')

asan-configure: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLQ_ASAN=ON >/dev/null

asan: asan-configure
	$(call build_and_run,$(ASAN_BUILD),-L '$(ASAN_LABELS)',$(ASAN_ENV))

fuzz-configure: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLQ_FUZZ=ON \
	  -DLQ_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null

fuzz: fuzz-configure
	$(call build_and_run,$(FUZZ_BUILD),-L fuzz)

# The steps of `make test`, the quickest to fail first: the unit tests under
# the sanitizers, the shared-state tests under ThreadSanitizer, the fuzz
# targets, the remaining sanitizer tests (integration, GUI), then in the
# ordinary build the program, the benchmarks (built, not run) and the tests
# left out of the sanitizer build (the browser tests). Each test program is
# built in one build only.
asan-unit: asan-configure
	$(call build_and_run,$(ASAN_BUILD),-L '^unit$$',$(ASAN_ENV))

asan-rest: asan-configure
	$(call build_and_run,$(ASAN_BUILD),-L '$(ASAN_LABELS)' -LE '^unit$$',$(ASAN_ENV))

ordinary: configure
	@cmake --build $(BUILD) -j $(JOBS) --target lanqiai lq_standin lq_benchmarks
	$(call build_and_run,$(BUILD),-LE '$(ASAN_LABELS)')

test: deps
	@$(MAKE) --no-print-directory asan-unit
	@$(MAKE) --no-print-directory tsan
	@$(MAKE) --no-print-directory fuzz
	@$(MAKE) --no-print-directory asan-rest
	@$(MAKE) --no-print-directory ordinary

clean:
	rm -rf $(BUILD) $(TSAN_BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
