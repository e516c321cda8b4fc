# Two entry points: `make run` (set up, build, open the window) and
# `make test` (set up, build, run every test). Both install missing Debian
# packages first through tools/setup.sh: `make run`, `make install` and
# `make deb` what building and running need (its run set), `make test` the
# test tools as well.

JOBS  ?= $(shell nproc)
BUILD ?= build
ASAN  ?= build-asan
FUZZ  ?= build-fuzz
FUZZ_SECONDS ?= 60

# `make install` and `make deb` build the two programs and their resources
# alone (no tests, no benchmarks) in a folder of their own.
DIST  ?= build-dist
PREFIX ?= /usr/local

# A build folder copied or moved with the checkout keeps a CMake cache that
# names the old folders, which CMake refuses: such a folder is started afresh.
define own_cache
	@if [ -f '$(1)/CMakeCache.txt' ] && ! { \
	        grep -qxF 'CMAKE_HOME_DIRECTORY:INTERNAL=$(CURDIR)' '$(1)/CMakeCache.txt' && \
	        grep -qxF 'CMAKE_CACHEFILE_DIR:INTERNAL=$(abspath $(1))' '$(1)/CMakeCache.txt'; }; then \
	    echo "$(1): its CMake cache was made for another folder; configuring afresh"; \
	    rm -rf '$(1)'; \
	fi
endef

.PHONY: all setup setup-run configure configure-run build build-run run test test-unit test-sanitize test-fuzz format clean dist install deb

all: build

setup:
	bash tools/setup.sh run test

setup-run:
	bash tools/setup.sh run

# Everything: the programs, the tests and the benchmarks.
configure: setup
	$(call own_cache,$(BUILD))
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DZEMBRIX_BUILD_TESTS=ON -DZEMBRIX_BUILD_BENCH=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The programs alone, with the run set of packages.
configure-run: setup-run
	$(call own_cache,$(BUILD))
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DZEMBRIX_BUILD_TESTS=OFF -DZEMBRIX_BUILD_BENCH=OFF

build-run: configure-run
	cmake --build $(BUILD) -j $(JOBS)

run: build-run
	./$(BUILD)/app/zembrix

# What the package holds, built alone.
dist: setup-run
	$(call own_cache,$(DIST))
	cmake -S . -B $(DIST) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DZEMBRIX_BUILD_TESTS=OFF -DZEMBRIX_BUILD_BENCH=OFF
	cmake --build $(DIST) -j $(JOBS)

# Both programs, their resources, the desktop entry with its MIME type and
# icon, the manual pages and the package's documents under PREFIX
# (make install PREFIX=$$HOME/.local); then the desktop's MIME and
# application databases there are brought up to date (not under a DESTDIR).
install: dist
	cmake --install $(DIST) --prefix '$(PREFIX)'
	@if [ -z '$(DESTDIR)' ]; then \
	    if command -v update-mime-database >/dev/null; then \
	        update-mime-database '$(PREFIX)/share/mime'; fi; \
	    if command -v update-desktop-database >/dev/null; then \
	        update-desktop-database '$(PREFIX)/share/applications'; fi; \
	fi

# A Debian package of the same, for /usr: $(DIST)/zembrix_{version}_{arch}.deb.
deb: dist
	cd $(DIST) && cpack -G DEB

test: build
	$(MAKE) test-unit test-sanitize test-fuzz

test-unit:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The library's tests again under AddressSanitizer and UBSan.
test-sanitize:
	$(call own_cache,$(ASAN))
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DZEMBRIX_SANITIZE=ON \
	      -DZEMBRIX_BUILD_APP=OFF -DZEMBRIX_BUILD_BENCH=OFF
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

# Short runs of the fuzzers (clang's libFuzzer): the AAF reader's, then the
# extraction stages' (timeline and raw path into a temporary folder).
test-fuzz:
	$(call own_cache,$(FUZZ))
	CXX=clang++-14 cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMBRIX_FUZZ=ON \
	      -DZEMBRIX_BUILD_APP=OFF -DZEMBRIX_BUILD_BENCH=OFF -DZEMBRIX_BUILD_TESTS=OFF
	cmake --build $(FUZZ) -j $(JOBS) --target aaf_fuzz stages_fuzz
	bash tests/fuzz/run.sh $(FUZZ)/tests/fuzz/aaf_fuzz $(FUZZ_SECONDS)
	bash tests/fuzz/run.sh $(FUZZ)/tests/fuzz/stages_fuzz $(FUZZ_SECONDS)

format:
	find common audio aaf timeline batch app cli tests bench tools -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) $(DIST)
