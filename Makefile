# The two set-up commands of a fresh machine: `make demo` and `make test`.
# Both install what is missing (scripts/install-deps), configure and build. `make demo` opens
# the desktop windows; without a display it runs headless with the status lines.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build demo test package asan tsan fuzz clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

demo: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target tpwh2 jpgfeed wh2-camsim
	build/default/app/tpwh2 --demo $(if $(DISPLAY)$(WAYLAND_DISPLAY),,--status)

test: build
	ctest --preset default -j $(JOBS)

# The Debian package (build/default/wardhouse2_<version>_<arch>.deb): builds what it installs,
# not the test suites, then packs it with cpack.
package: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target wh2_package_files
	cd build/default && cpack -G DEB
	@echo "package: $$(ls -t build/default/wardhouse2_*.deb | head -n 1)"

asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# Fuzzing (clang, build/fuzz): every fuzz target for FUZZ_SECONDS each (default 60), one after
# another; new corpus entries are kept in build/fuzz/corpus. FUZZ_TARGETS names some of them.
FUZZ_SECONDS ?= 60
fuzz: deps
	scripts/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf build
