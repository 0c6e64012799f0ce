# Front door: `make run` and `make test` do all set-up on a fresh Debian 12
# machine. scripts/install-deps.sh checks with one dpkg-query call and
# installs only what is missing, so it runs before every build.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench fuzz clean windows windows-test test-asan test-tsan check-thread-safety \
	install install-privileges

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD_DIR)/build.ninja
	ninja -C $(BUILD_DIR) -j $(JOBS)

# Runs the service with its defaults (Unix socket in $TMPDIR or /tmp).
run: build
	./$(BUILD_DIR)/wrenfold-helper $(ARGS)

# Each end-to-end suite is one ctest test; its counts and skip reasons
# (tests/e2e/run_suite.py) are printed after ctest's own summary.
test: build
	@rm -rf $(BUILD_DIR)/e2e-results
	@status=0; (cd $(BUILD_DIR) && ctest --output-on-failure -j 2 --timeout 600) || status=$$?; \
	  echo "End-to-end suites (passed, failed, skipped, and why):"; \
	  for f in $(BUILD_DIR)/e2e-results/*.txt; do [ -f "$$f" ] && sed '1s/^/  e2e /' "$$f"; done; \
	  exit $$status

# Installs the binary ($(BINDIR)) and the systemd user unit ($(UNITDIR)),
# under DESTDIR when set. A per-user install:
#   make install PREFIX=$HOME/.local UNITDIR=$HOME/.config/systemd/user
PREFIX ?= /usr/local
BINDIR ?= $(PREFIX)/bin
UNITDIR ?= $(PREFIX)/lib/systemd/user
POLKITDIR ?= /etc/polkit-1/rules.d
install: build
	DESTDIR="$(DESTDIR)" PREFIX="$(PREFIX)" BINDIR="$(BINDIR)" UNITDIR="$(UNITDIR)" \
	  bash scripts/install.sh $(BUILD_DIR)/wrenfold-helper

# Optional, as root, after every install: capture capabilities on the
# installed binary and the polkit rule for DNS changes (README.md,
# "Privileges"). GRANT_USER=name also adds that user to the group.
install-privileges:
	DESTDIR="$(DESTDIR)" PREFIX="$(PREFIX)" BINDIR="$(BINDIR)" POLKITDIR="$(POLKITDIR)" \
	  GRANT_USER="$(GRANT_USER)" bash scripts/install-privileges.sh

bench: build
	@WITH_BENCH=1 bash scripts/install-deps.sh
	ninja -C $(BUILD_DIR) -j $(JOBS) bench_programs
	@for s in bench/*.sh; do [ $$s = bench/lib.sh ] && continue; echo "== $$s"; bash $$s || exit 1; done

# The Windows build: cross-compiled with mingw-w64 into build-win/, tested
# end to end under Wine (ARCHITECTURE.md, "Windows build").
WIN_BUILD_DIR ?= build-win

windows:
	@WITH_WINDOWS=1 bash scripts/install-deps.sh
	WIN_BUILD_DIR=$(WIN_BUILD_DIR) JOBS=$(JOBS) bash scripts/build-windows.sh

# The suite compares the Windows offline tool with the Linux one, so it
# builds that too.
windows-test: windows $(BUILD_DIR)/build.ninja
	ninja -C $(BUILD_DIR) -j $(JOBS) wrenfold-pcap-stats
	WF_LINUX_BUILD_DIR=$(abspath $(BUILD_DIR)) python3 tests/windows/run.py --build-dir $(WIN_BUILD_DIR)


# Checked builds, each in its own folder beside $(BUILD_DIR):
#   test-asan            the whole suite under AddressSanitizer (with leak
#                        checks) and UndefinedBehaviorSanitizer, GCC
#   check-thread-safety  clang-14 with -Werror=thread-safety over every lock
#                        annotation (core/mutex.h); the same build is
#                        instrumented for ThreadSanitizer, so
#   test-tsan            runs the store, process, http and capture tests on it
# A report fails the test: unit tests exit non-zero, and the e2e harness fails
# a test whose service printed one.
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
SAN_SUPP := $(CURDIR)/tests/sanitizers
ASAN_ENV := ASAN_OPTIONS=detect_leaks=1 \
	LSAN_OPTIONS=suppressions=$(SAN_SUPP)/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TSAN_ENV := TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(SAN_SUPP)/tsan.supp"
# The binaries link every library under src/, so building them checks every
# annotation; of the unit tests only those test-tsan runs are built.
TSAN_TARGETS := wrenfold-helper wrenfold-pcap-stats store_test store_routes_test process_test \
	http_test capture_test pcap_stats_test
# ctest labels (unit test folders, e2e suites) that exercise those subsystems.
TSAN_LABELS := ^(store|process|http|capture|e2e_test_(store|process|ws_flow|spine|hardening_http|bad_input|capture))$$

# -O1 with line tables only: the sanitizers' usual trade (readable stacks,
# asserts kept), and much quicker to compile than -O2 -g on 2 cores.
SAN_FLAGS := -O1
$(ASAN_DIR)/build.ninja:
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(SAN_FLAGS) -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(SAN_FLAGS) -g1" \
	  -DWF_SANITIZE=address,undefined

$(TSAN_DIR)/build.ninja:
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(SAN_FLAGS) -gline-tables-only" \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(SAN_FLAGS) -gline-tables-only" \
	  -DWF_SANITIZE=thread -DWF_THREAD_SAFETY=ON

test-asan: deps $(ASAN_DIR)/build.ninja
	ninja -C $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && $(ASAN_ENV) ctest --output-on-failure -j 2 --timeout 900

# The deliberate violation proves the check is live: it must fail with the
# thread-safety diagnostic itself, not merely fail to compile.
check-thread-safety: deps $(TSAN_DIR)/build.ninja
	@bash scripts/check-thread-safety-violation.sh
	ninja -C $(TSAN_DIR) -j $(JOBS) $(TSAN_TARGETS)

test-tsan: check-thread-safety
	cd $(TSAN_DIR) && $(TSAN_ENV) ctest --output-on-failure -j 2 --timeout 900 -L '$(TSAN_LABELS)'

# libFuzzer targets with ASan and UBSan, built by clang in their own folder
# (not part of `test`). Run them with fuzz/run.sh; see fuzz/README.md.
FUZZ_DIR ?= build-fuzz
fuzz: deps
	@test -f $(FUZZ_DIR)/build.ninja || cmake -S . -B $(FUZZ_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DWF_FUZZ=ON -DWF_BUILD_TESTS=OFF
	ninja -C $(FUZZ_DIR) -j $(JOBS) fuzz_targets

clean:
	rm -rf $(BUILD_DIR) $(WIN_BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
