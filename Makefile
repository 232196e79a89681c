# The two set-up commands on a fresh Debian 12 machine are `make run` and
# `make test`; `make` only builds, `make bench` prints the show's figures,
# `make video` records the show to build/video/show.mp4, `make package`
# makes the Debian package, `make check-tools` runs the sanitizers, valgrind
# and the fuzzer.
#
# Each target names what it needs in two ways: the package groups of
# scripts/install-deps.sh it installs first (`$(call deps,GROUP...)`), and the
# optional parts of the build it turns on (`$(call build,FEATURES,TARGET...)`,
# FEATURES among RECORDER TESTS BENCH WINDOWS; see scripts/cmake-build.sh). A new
# target follows the same two lines.

BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX   ?= /usr/local
CMAKE_FLAGS ?=
ifneq ($(CI),)
CMAKE_FLAGS += -DSHOW_WERROR=ON
endif
export JOBS CMAKE_FLAGS
MAKEFLAGS += --no-print-directory

deps  = sh scripts/install-deps.sh $(1)
build = bash scripts/cmake-build.sh $(BUILD) "$(1)" $(2)
quiet_build = bash scripts/cmake-build.sh -q $(BUILD) "$(1)" $(2)

.PHONY: all build deps run test bench strip video docs check-tools windows \
        package install uninstall format clean

all: build

# Every group, as before the groups: what a developer's machine has.
deps:
	@$(call deps)

build:
	@$(call deps,run)
	@$(call build,)

# Only what building and running need, and quietly: the show's own targets.
run:
	@$(call deps,run)
	@$(call quiet_build,,show_run)
	@cd $(BUILD)/run && ./show

test:
	@$(call deps,test)
	@$(call build,RECORDER TESTS WINDOWS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

bench:
	@$(call deps,bench)
	@$(call build,RECORDER TESTS BENCH WINDOWS,bench)
	@echo "== the web page in headless Chromium (bench/web/page_bench.js)"
	@sh scripts/build-web.sh $(BUILD) $(BUILD)/web >$(BUILD)/web-build.log 2>&1 || { tail -20 $(BUILD)/web-build.log; exit 1; }
	@sh tests/web/with_playwright.sh bench/web/page_bench.js $(BUILD)/web || [ $$? -eq 77 ]

# The show for Windows, cross-built: build/windows/show.exe, variv.dat and
# tasters-windows.zip (docs/windows.md).
windows:
	@$(call deps,windows)
	@$(call build,WINDOWS,windows)

check-tools:
	@$(call deps,test bench)
	@$(call build,RECORDER TESTS BENCH)
	CHECK_CMAKE_FLAGS="$(CMAKE_FLAGS)" bash scripts/check-tools.sh $(BUILD)

strip:
	@$(call deps,test)
	@$(call build,RECORDER TESTS,strip)

# The whole show recorded to a video file, frame-exact, with its music.
video:
	@$(call deps,video)
	@$(call build,RECORDER,record_show_all)
	mkdir -p $(BUILD)/video
	$(BUILD)/tools/record_show $(BUILD)/video/show.mp4

# The README's pictures in docs/, made again (a recorded run and the
# whole-show benchmark: about five minutes).
docs:
	@$(call deps,bench)
	@$(call build,RECORDER TESTS BENCH,docs)

# The Debian package, in build/package/.
package:
	@$(call deps,package)
	@$(call build,,deb)

# The same files without a package, under PREFIX (default /usr/local).
install:
	@$(call deps,install)
	@$(call build,,tasters_files)
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

uninstall:
	sh scripts/uninstall.sh $(BUILD) $(PREFIX)

# One code style for every C++ file, set down in .clang-format.
format:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	rm -rf $(BUILD)

# The show as a web page in build/web/ (emscripten; its libraries are built
# once into a cache, its data by the native build's tools), and a server for
# it on localhost that prints its address.
.PHONY: web serve
web:
	@$(call deps,web)
	@$(call build,,show_run appenddat show_data_header)
	sh scripts/build-web.sh $(BUILD) $(BUILD)/web

serve: web
	node web/serve.js $(BUILD)/web
