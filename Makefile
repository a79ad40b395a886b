# make run   — install what is missing, build, start the stand-in service and the program
# make test  — install what is missing, build, run every test (GUI tests under Xvfb)
BUILD ?= build
JOBS  ?= $(shell nproc)
STANDIN_PORT ?= 8765

.PHONY: deps configure build test run clean tsan

deps:
	@bash build-aux/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j $(JOBS)

run: build
	@bash build-aux/run.sh $(BUILD) $(STANDIN_PORT)

clean:
	rm -rf $(BUILD)
