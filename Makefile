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

PREFIX ?= /usr/local

.PHONY: all setup setup-run configure configure-run build build-run run test test-unit test-sanitize test-fuzz format clean install deb

all: build

setup:
	bash tools/setup.sh run test

setup-run:
	bash tools/setup.sh run

# Everything: the programs, the tests and the benchmarks.
configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DZEMBRIX_BUILD_TESTS=ON -DZEMBRIX_BUILD_BENCH=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The programs alone, with the run set of packages.
configure-run: setup-run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DZEMBRIX_BUILD_TESTS=OFF -DZEMBRIX_BUILD_BENCH=OFF

build-run: configure-run
	cmake --build $(BUILD) -j $(JOBS)

run: build-run
	./$(BUILD)/app/zembrix

# Both programs, their resources, the desktop entry, its icon and the manual
# page under PREFIX (make install PREFIX=$$HOME/.local).
install: build-run
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the same, for /usr: $(BUILD)/zembrix_{version}_{arch}.deb.
deb: build-run
	cd $(BUILD) && cpack -G DEB

test: build
	$(MAKE) test-unit test-sanitize test-fuzz

test-unit:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The library's tests again under AddressSanitizer and UBSan.
test-sanitize:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DZEMBRIX_SANITIZE=ON \
	      -DZEMBRIX_BUILD_APP=OFF -DZEMBRIX_BUILD_BENCH=OFF
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

# Short runs of the fuzzers (clang's libFuzzer): the AAF reader's, then the
# extraction stages' (timeline and raw path into a temporary folder).
test-fuzz:
	CXX=clang++-14 cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMBRIX_FUZZ=ON \
	      -DZEMBRIX_BUILD_APP=OFF -DZEMBRIX_BUILD_BENCH=OFF -DZEMBRIX_BUILD_TESTS=OFF
	cmake --build $(FUZZ) -j $(JOBS) --target aaf_fuzz stages_fuzz
	bash tests/fuzz/run.sh $(FUZZ)/tests/fuzz/aaf_fuzz $(FUZZ_SECONDS)
	bash tests/fuzz/run.sh $(FUZZ)/tests/fuzz/stages_fuzz $(FUZZ_SECONDS)

format:
	find common audio aaf timeline batch app cli tests bench tools -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
