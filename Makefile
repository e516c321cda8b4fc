# Two entry points: `make run` (set up, build, open the window) and
# `make test` (set up, build, run every test). Both install missing Debian
# packages first through tools/setup.sh.

JOBS  ?= $(shell nproc)
BUILD ?= build
ASAN  ?= build-asan
FUZZ  ?= build-fuzz
FUZZ_SECONDS ?= 60

PREFIX ?= /usr/local

.PHONY: all setup configure build run test test-unit test-sanitize test-fuzz format clean install deb

all: build

setup:
	bash tools/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/app/zembrix

# Both programs, their resources, the desktop entry, its icon and the manual
# page under PREFIX (make install PREFIX=$$HOME/.local).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the same, for /usr: $(BUILD)/zembrix_{version}_{arch}.deb.
deb: build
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
