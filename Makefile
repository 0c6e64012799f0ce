# Front door: `make run` and `make test` do all set-up on a fresh Debian 12
# machine. scripts/install-deps.sh checks with one dpkg-query call and
# installs only what is missing, so it runs before every build.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench clean windows windows-test

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD_DIR)/build.ninja
	ninja -C $(BUILD_DIR) -j $(JOBS)

# Runs the service with its defaults (Unix socket in $TMPDIR or /tmp).
run: build
	./$(BUILD_DIR)/wrenfold-helper $(ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j 2 --timeout 600

bench: build
	@WITH_BENCH=1 bash scripts/install-deps.sh
	ninja -C $(BUILD_DIR) -j $(JOBS) bench_programs
	@for s in bench/*.sh; do echo "== $$s"; bash $$s || exit 1; done

# The Windows build: cross-compiled with mingw-w64 into build-win/, tested
# end to end under Wine (ARCHITECTURE.md, "Windows build").
WIN_BUILD_DIR ?= build-win

windows:
	@WITH_WINDOWS=1 bash scripts/install-deps.sh
	WIN_BUILD_DIR=$(WIN_BUILD_DIR) JOBS=$(JOBS) bash scripts/build-windows.sh

windows-test: windows
	python3 tests/windows/run.py --build-dir $(WIN_BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(WIN_BUILD_DIR)
