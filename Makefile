# The two set-up commands on a fresh Debian 12 machine are `make run` and
# `make test`; `make` only builds, `make bench` prints the show's figures,
# `make video` records the show to build/video/show.mp4,
# `make check-tools` runs the sanitizers, valgrind and the fuzzer.

BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
ifneq ($(CI),)
CMAKE_FLAGS += -DSHOW_WERROR=ON
endif

.PHONY: all build deps run test bench strip video docs check-tools format clean

all: build

deps:
	@sh scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: deps build
	cd $(BUILD)/run && ./show

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

bench: deps build
	cmake --build $(BUILD) --target bench

check-tools: deps build
	CHECK_CMAKE_FLAGS="$(CMAKE_FLAGS)" bash scripts/check-tools.sh $(BUILD)

strip: deps build
	cmake --build $(BUILD) --target strip

# The whole show recorded to a video file, frame-exact, with its music.
video: deps build
	mkdir -p $(BUILD)/video
	$(BUILD)/tools/record_show $(BUILD)/video/show.mp4

# The README's pictures in docs/, made again (a recorded run and the
# whole-show benchmark: about five minutes).
docs: deps build
	cmake --build $(BUILD) --target docs

# One code style for every C++ file, set down in .clang-format.
format:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	rm -rf $(BUILD)

# The show as a web page in build/web/ (emscripten; the libraries are built
# once into a cache), and a server for it on localhost.
.PHONY: web serve
web: deps build
	sh scripts/build-web.sh $(BUILD) $(BUILD)/web

serve: web
	node web/serve.js $(BUILD)/web
