# skyrelay front door. `make run` and `make test` install what is missing,
# build, and run; `make build` leaves the Windows programs in dist/.
JOBS ?= $(shell nproc)
BUILD := build
DIST := dist

.PHONY: all deps deb-deps build windows native asan linux arm64-build arm64-compile arm64 dist deb deb-pack run test unit e2e soak fuzz bench bench-counting clean

all: build

deps:
	@bash tools/install-deps.sh

# What the Debian packages need besides: dpkg's tools, lintian, the aarch64
# cross toolchain with the arm64 libraries known to dpkg, qemu.
deb-deps:
	@bash tools/install-deb-deps.sh

# Windows programs: 32-bit in dist/, 64-bit in dist/x64/, each with its zlib1.dll;
# and dist/skyrelay-setup.exe, the installer holding both (NSIS). First the
# status page's libmicrohttpd for both, from Debian's source, when missing
# (build/mhd-i686, build/mhd-x86_64).
windows: deps
	bash tools/build-microhttpd-mingw.sh $(BUILD)
	cmake -S . -B $(BUILD)/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
	    -DSKYRELAY_MHD_ROOT=$(abspath $(BUILD))/mhd-i686 >/dev/null
	cmake --build $(BUILD)/win32 -j $(JOBS)
	cmake -S . -B $(BUILD)/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	    -DSKYRELAY_MHD_ROOT=$(abspath $(BUILD))/mhd-x86_64 >/dev/null
	cmake --build $(BUILD)/win64 -j $(JOBS) --target skyrelay
	mkdir -p $(DIST)/x64
	cp $(BUILD)/win32/skyrelay.exe $(BUILD)/win32/upmon.exe /usr/i686-w64-mingw32/lib/zlib1.dll resources/README.txt $(DIST)/
	cp $(BUILD)/win64/skyrelay.exe /usr/x86_64-w64-mingw32/lib/zlib1.dll $(DIST)/x64/
	makensis -V2 -WX -INPUTCHARSET UTF8 -DVERSION=$$(cat VERSION) -DDIST=$(abspath $(DIST)) \
	    -DICON=$(abspath $(BUILD)/win32/icons/icon_starting.ico) -DOUTFILE=$(abspath $(DIST))/skyrelay-setup.exe \
	    installer/skyrelay.nsi

# The logic natively, with its unit tests and the end-to-end tests registered.
native: deps
	cmake -S . -B $(BUILD)/native -DCMAKE_BUILD_TYPE=Debug -DSKYRELAY_E2E=ON >/dev/null
	cmake --build $(BUILD)/native -j $(JOBS)

# The logic once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DSKYRELAY_SANITIZE=ON -DSKYRELAY_E2E=OFF >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)

# The Linux daemon as it ships: optimised, with Debian's hardening flags;
# dist/linux/skyrelayd (the native test build has its own, with the tests).
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
LINUX_CXXFLAGS = $$($(DEB_FLAGS) CXXFLAGS) $$($(DEB_FLAGS) CPPFLAGS)
LINUX_LDFLAGS = $$($(DEB_FLAGS) LDFLAGS)
linux: deps
	cmake -S . -B $(BUILD)/linux -DCMAKE_BUILD_TYPE=Release -DSKYRELAY_E2E=OFF \
	    -DCMAKE_CXX_FLAGS="$(LINUX_CXXFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(LINUX_LDFLAGS)" >/dev/null
	cmake --build $(BUILD)/linux -j $(JOBS) --target skyrelayd
	mkdir -p $(DIST)/linux
	cp $(BUILD)/linux/skyrelayd $(DIST)/linux/

build: windows native asan linux

# What a Windows user is given: skyrelay-setup.exe and skyrelay.zip, here.
dist: windows
	rm -f skyrelay.zip
	cd $(DIST) && zip -q -r ../skyrelay.zip skyrelay.exe zlib1.dll upmon.exe x64 README.txt
	cp $(DIST)/skyrelay-setup.exe skyrelay-setup.exe
	@echo "skyrelay-setup.exe skyrelay.zip"

# The Linux daemon for arm64, cross-built with all of Debian's hardening flags
# for it, with its tests beside it (they run here under qemu-user: the unit
# tests, the Linux bodies' tests and one daemon case); the package takes its
# daemon from this very build, so the tests run what ships.
DEB_ARM64_FLAGS = DEB_HOST_ARCH=arm64 DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
arm64-build: native deb-deps
	@$(MAKE) --no-print-directory arm64-compile

# The arm64 build alone, once build/native (the host's upmon) and the cross
# toolchain are there: make test runs it beside the native tests, and so
# must not touch build/native, which those tests run from.
arm64-compile:
	cmake -S . -B $(BUILD)/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
	    -DSKYRELAY_CROSS_TESTS=ON -DSKYRELAY_E2E=OFF -DSKYRELAY_HOST_UPMON=$(abspath $(BUILD)/native/upmon) \
	    -DCMAKE_CXX_FLAGS="$$($(DEB_ARM64_FLAGS) CXXFLAGS) $$($(DEB_ARM64_FLAGS) CPPFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_ARM64_FLAGS) LDFLAGS)" >/dev/null
	cmake --build $(BUILD)/arm64 -j $(JOBS)

arm64: arm64-build
	cd $(BUILD)/arm64 && ctest --output-on-failure -j $(JOBS)

# The daemon for amd64 (build/linux, as dist/linux has it) and arm64, each
# packed into skyrelay_<VERSION>_<arch>.deb here; tests/package checks them.
SKYRELAYD_AMD64 ?= $(BUILD)/linux/skyrelayd
SKYRELAYD_ARM64 ?= $(BUILD)/arm64/skyrelayd
deb: linux arm64-build
	@$(MAKE) --no-print-directory deb-pack

deb-pack:
	bash tools/build-deb.sh amd64 $(SKYRELAYD_AMD64) . $(BUILD)/deb
	bash tools/build-deb.sh arm64 $(SKYRELAYD_ARM64) . $(BUILD)/deb

# The program under Wine on a simulated receiver, until Ctrl-C.
run: build
	python3 tools/run_main.py --dist $(DIST) --tools $(BUILD)/win32 --upmon $(BUILD)/native/upmon --work $(BUILD)/run

unit: native asan
	cd $(BUILD)/native && ctest --output-on-failure -j $(JOBS) -LE "e2e|fuzz"
	cd $(BUILD)/asan && ctest --output-on-failure -j $(JOBS)

e2e: build arm64
	cd $(BUILD)/native && ctest --output-on-failure -L "e2e|daemon"

# Everything: the native build's tests (unit, Windows program under Wine,
# daemon) in front, and beside them the sanitized logic, the packages
# (installed with dpkg) and the arm64 build under qemu, each built there
# first (tools/run-tests.sh): the Wine tests take turns and leave a core
# mostly idle for minutes.
test: windows native deb-deps
	bash tools/run-tests.sh $(BUILD) $(JOBS) "$(MAKE)"

# The soak under faults for as long as asked (seconds), e.g. make soak DURATION=1800.
DURATION ?= 600
soak: build
	SOAK_SECONDS=$(DURATION) python3 tests/e2e/test_soak.py --upmon $(BUILD)/native/upmon --dist $(DIST) \
		--tools $(BUILD)/win32 --work $(BUILD)/soak

# Every fuzz target for as long as asked (seconds each), e.g. make fuzz FUZZ_SECONDS=600.
FUZZ_SECONDS ?= 600
fuzz: deps
	bash tests/fuzz/run_fuzzers.sh --long $(FUZZ_SECONDS) --build $(BUILD)/fuzz

# Microbenchmarks, the end-to-end throughput run under Wine and the Linux
# daemon's natively (the Release build, beside socat's bare copy of the pty
# as a yardstick); their figures replace those in docs/PERFORMANCE.md
# (BENCH_ARGS=--quick: short smoke run). The cost targets are measured for
# the program at BENCH_BEFORE as well, row by row in the same run.
BENCH_BUILD ?= $(BUILD)/bench
BENCH_BEFORE ?= 6a5161d
bench: windows native linux
	@bash tools/install-deps.sh socat
	mkdir -p $(BENCH_BUILD)
	bash bench/build_before.sh $(BENCH_BEFORE) $(BENCH_BUILD)/before
	$(BUILD)/native/bench_logic --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
	    --benchmark_out=$(BENCH_BUILD)/bench_logic.json --benchmark_out_format=json
	python3 bench/throughput.py --dist $(DIST) --tools $(BUILD)/win32 --upmon $(BUILD)/native/upmon \
	    --work $(BENCH_BUILD)/e2e --json $(BENCH_BUILD)/throughput.json --markdown $(BENCH_BUILD)/throughput.md \
	    --daemon $(BUILD)/linux/skyrelayd --daemon-markdown $(BENCH_BUILD)/daemon.md \
	    --before $(BENCH_BUILD)/before/dist --before-label $(BENCH_BEFORE) $(BENCH_ARGS)
	python3 bench/report.py --micro $(BENCH_BUILD)/bench_logic.json --e2e $(BENCH_BUILD)/throughput.md \
	    --daemon $(BENCH_BUILD)/daemon.md --doc docs/PERFORMANCE.md

# What counting costs the daemon: the build just before the counters
# (COUNTING_WITHOUT) and the one they landed in (COUNTING_WITH), each built as
# make linux builds the daemon, with its own microbenchmarks; their cost rows
# and their decoder's and pipeline's microbenchmarks measured in one run,
# alternating the two builds for COUNTING_ROUNDS rounds. The figures replace
# those of their own section of docs/PERFORMANCE.md (BENCH_ARGS as for make
# bench: --quick for a short smoke run).
COUNTING_WITHOUT ?= 32e6212
COUNTING_WITH ?= 0bf2570
COUNTING_ROUNDS ?= 5
bench-counting: native
	mkdir -p $(BENCH_BUILD)
	for rev in $(COUNTING_WITHOUT) $(COUNTING_WITH); do \
	    SKYRELAY_CXXFLAGS="$(LINUX_CXXFLAGS)" SKYRELAY_LDFLAGS="$(LINUX_LDFLAGS)" \
	        bash bench/build_before.sh --linux $$rev $(BENCH_BUILD)/linux-$$rev || exit 1; \
	done
	python3 bench/counting.py --upmon $(BUILD)/native/upmon --work $(BENCH_BUILD)/counting \
	    --without $(BENCH_BUILD)/linux-$(COUNTING_WITHOUT)/dist --without-label $(COUNTING_WITHOUT) \
	    --with $(BENCH_BUILD)/linux-$(COUNTING_WITH)/dist --with-label $(COUNTING_WITH) --rounds $(COUNTING_ROUNDS) \
	    --json $(BENCH_BUILD)/counting.json --counting-markdown $(BENCH_BUILD)/counting.md $(BENCH_ARGS)
	python3 bench/report.py --counting $(BENCH_BUILD)/counting.md --doc docs/PERFORMANCE.md

clean:
	rm -rf $(BUILD) $(DIST) skyrelay.zip skyrelay-setup.exe skyrelay_*.deb
