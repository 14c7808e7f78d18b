# make test  - install what is missing, configure, build, run every test
# make demo  - the same set-up, then the system's main job on its defaults
# make bench - the benchmarks
# make fuzz  - the fuzz targets with libFuzzer and sanitizers, FUZZ_SECONDS each
# make sanitize - every test under ASan+UBSan (build-asan); SANITIZER=thread:
#   the threaded and multi-process labels under TSan (build-tsan)

BUILD_DIR ?= build
BUILD_TYPE ?= Test
JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_DIR ?= $(HOME)/.cache/qk-ccache
export CCACHE_MAXSIZE ?= 5G

SANITIZER ?= address

.PHONY: test demo bench fuzz sanitize deps configure build clean

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 300 -j $(JOBS)

demo: build
	./scripts/demo $(BUILD_DIR)

bench: deps
	cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQK_BUILD_BENCH=ON
	cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	./scripts/run-bench $(BUILD_DIR)-bench

fuzz:
	./scripts/install-deps clang libclang-rt-14-dev
	BUILD_DIR=$(BUILD_DIR)-fuzz JOBS=$(JOBS) ./scripts/run-fuzz

sanitize: deps
	SANITIZER=$(SANITIZER) JOBS=$(JOBS) BUILD_DIR=$(BUILD_DIR)-$(if $(filter thread,$(SANITIZER)),tsan,asan) \
		./scripts/run-sanitize

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(BUILD_DIR)-fuzz $(BUILD_DIR)-asan $(BUILD_DIR)-tsan
