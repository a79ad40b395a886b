# make run   — install what is missing, build, start the stand-in service and the program
#              (STANDIN_PORT=N and DASHBOARD_PORT=N choose the ports)
# make test  — install what is missing, build, run every test (GUI tests under Xvfb)
BUILD ?= build
TSAN_BUILD ?= build-tsan
# Shared-state tests that also run under ThreadSanitizer.
TSAN_TESTS ?= params_concurrency_test|runner_test
# The AddressSanitizer + UndefinedBehaviorSanitizer build runs the tests of
# these labels (only their targets are built).
ASAN_BUILD ?= build-asan
ASAN_LABELS ?= unit|integration
# The libFuzzer build (clang) and how long each target runs in `make test`;
# `make fuzz FUZZ_SECONDS=600` fuzzes longer.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 5
JOBS  ?= $(shell nproc)
STANDIN_PORT ?= 8765
DASHBOARD_PORT ?= 6698

.PHONY: deps configure build test run clean tsan asan fuzz

deps:
	@bash build-aux/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLQ_TSAN=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(subst |, ,$(TSAN_TESTS))
	@cd $(TSAN_BUILD) && ctest -R '^($(TSAN_TESTS))$$' --output-on-failure

# Leaks are not looked for: Tcl, fontconfig and libcurl keep process-long
# allocations that would drown real reports.
asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLQ_ASAN=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target \
	  $$(cd $(ASAN_BUILD) && ctest -N -L '$(ASAN_LABELS)' | sed -n 's/^ *Test *#[0-9]*: *//p')
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  xvfb-run -a -s "-screen 0 1600x1000x24" ctest -L '$(ASAN_LABELS)' --output-on-failure -j $(JOBS)

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLQ_FUZZ=ON \
	  -DLQ_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $$(cd $(FUZZ_BUILD) && ctest -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: *//p')
	@cd $(FUZZ_BUILD) && ctest -L fuzz --output-on-failure -j $(JOBS)

# The sanitizer build covers the unit and integration tests only: with the
# GUI and web tests it would take well over half an hour on two cores.
test: build tsan fuzz asan
	@cd $(BUILD) && xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j $(JOBS)

run: build
	@bash build-aux/run.sh $(BUILD) $(STANDIN_PORT) $(DASHBOARD_PORT)

clean:
	rm -rf $(BUILD) $(TSAN_BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
