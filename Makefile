# Top-level commands. The real build lives in CMake (presets "host", "windows" and "windows64");
# this file strings them together and fills dist/.
#
#   make          dist/: the signed Mendrel.exe and ZorvanFix.exe, payload.tar.gz, payload.crc and
#                 Readme.txt (signing settings: scripts/sign-exe)
#   make test     host unit tests, every fuzz corpus replayed once, then the end-to-end scenarios
#                 under Wine
#   make fuzz     every fuzz target for FUZZ_SECONDS (default 60) each, one after the other
#                 (FUZZ_TARGETS: only these); see fuzz/run
#   make demo     build, then run dist/ZorvanFix.exe silently under Wine in a scratch prefix
#   make bench    benchmarks of the core on the host
#   make bench-wine  whole-process cost of silent launcher runs under Wine, against a minimal
#                    ShellExecuteExW program and an NSIS self-extractor; peak memory
#   make bench-wine-products  the repair program's walk over large installer data under Wine,
#                    against reg query of the same data; peak memory
#   make bench-fetch-wine  the repair program's web fetch of a product folder under Wine against
#                    curl and a minimal WinHTTP client; its peak memory fetching a large file
#   make bench-fleet  scripts/fleet-report over 10,000 run summaries against jq -s of the same files
SHELL := /bin/bash
.PHONY: all host windows windows64 fuzz-build dist dist64 test unit e2e fuzz bench bench-wine \
        bench-wine-products bench-fetch-wine bench-fleet demo clean

all: dist

host:
	cmake --preset host >/dev/null
	cmake --build --preset host

# The fuzz targets (clang, libFuzzer, sanitizers), apart from the GCC host build.
fuzz-build:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz

windows:
	cmake --preset windows >/dev/null
	cmake --build --preset windows

windows64:
	cmake --preset windows64 >/dev/null
	cmake --build --preset windows64

# The product: the payload members in their fixed order, packed and embedded into the launcher.
dist: host windows
	scripts/stage-payload build/windows build/payload-stage
	mkdir -p dist
	cp build/payload-stage/Mendrel.exe build/payload-stage/Readme.txt dist/
	scripts/build-launcher --arch 32 --payload-out dist build/payload-stage dist/ZorvanFix.exe

# The same product built for x86_64, for end-to-end runs on hosts that cannot run 32-bit code.
dist64: host windows64
	scripts/stage-payload build/windows64 build/payload-stage64
	mkdir -p build/dist64
	cp build/payload-stage64/Mendrel.exe build/dist64/Mendrel.exe
	scripts/build-launcher --arch 64 --payload-out build/dist64 build/payload-stage64 build/dist64/ZorvanFix.exe

unit: host
	ctest --preset host

e2e: dist dist64
	tests/e2e/run

test: dist dist64 fuzz-build
	ctest --preset host
	ctest --preset fuzz
	tests/e2e/run

FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
fuzz: fuzz-build
	fuzz/run $(FUZZ_SECONDS) $(FUZZ_TARGETS)

bench: host
	scripts/run-benchmarks

bench-wine: dist dist64
	bench/wine_silent_run.py

bench-wine-products: dist dist64
	bench/wine_affected_products.py

# Builds only the repair program and the stand-in suite, in the bitness this host's Wine runs
# (as scripts/demo chooses), and puts the repair program where the end-to-end harness runs it.
bench-fetch-wine:
	@if [ "$${ZF_E2E_ARCH:-}" != 64 ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then \
	  preset=windows stage=build/payload-stage out=dist; \
	else \
	  preset=windows64 stage=build/payload-stage64 out=build/dist64; \
	fi; \
	cmake --preset $$preset >/dev/null && \
	cmake --build --preset $$preset --target Mendrel testbed >/dev/null && \
	scripts/stage-payload build/$$preset $$stage && mkdir -p $$out && \
	cp $$stage/Mendrel.exe $$out/Mendrel.exe
	bench/wine_web_fetch.py

# Needs no build: the report is a Python script, its share is generated under build/bench-fleet.
bench-fleet:
	bench/fleet_report.py

demo:
	scripts/demo

clean:
	rm -rf build dist
