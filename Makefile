# make run   — install what is missing, build, start the stand-in service and the program
#              (STANDIN_PORT=N and DASHBOARD_PORT=N choose the ports)
# make test  — install what is missing, build, run every test (GUI tests under Xvfb)
BUILD ?= build
TSAN_BUILD ?= build-tsan
# Shared-state tests that also run under ThreadSanitizer.
TSAN_TESTS ?= params_concurrency_test|runner_test
JOBS  ?= $(shell nproc)
STANDIN_PORT ?= 8765
DASHBOARD_PORT ?= 6698

.PHONY: deps configure build test run clean tsan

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

test: build tsan
	@cd $(BUILD) && xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j $(JOBS)

run: build
	@bash build-aux/run.sh $(BUILD) $(STANDIN_PORT) $(DASHBOARD_PORT)

clean:
	rm -rf $(BUILD) $(TSAN_BUILD)
