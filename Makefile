# Front door: `make run` and `make test` do all set-up on a fresh Debian 12
# machine. scripts/install-deps.sh checks with one dpkg-query call and
# installs only what is missing, so it runs before every build.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench fuzz clean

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

# libFuzzer targets with ASan and UBSan, built by clang in their own folder
# (not part of `test`). Run them with fuzz/run.sh; see fuzz/README.md.
FUZZ_DIR ?= build-fuzz
fuzz:
	@WITH_FUZZ=1 bash scripts/install-deps.sh
	@test -f $(FUZZ_DIR)/build.ninja || cmake -S . -B $(FUZZ_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DWF_FUZZ=ON -DWF_BUILD_TESTS=OFF
	ninja -C $(FUZZ_DIR) -j $(JOBS) fuzz_targets

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR)
