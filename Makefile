# The entry points: `make run` builds the programs alone and starts the
# window, `make test` builds everything and runs the whole test suite (plain
# and sanitized builds), `make bench` the benchmarks, `make install` puts the
# programs into $(DESTDIR)$(PREFIX).
JOBS ?= $(shell nproc)
DISTRIBUTION ?= local-dev
PREFIX ?= /usr/local
DESTDIR ?=
FUZZ_SECONDS ?= 20
# Arguments of the shell benchmark's driver, e.g. "--runs 20 --calls 2000".
SHELL_BENCH_ARGS ?=
CMAKE_COMMON = -G Ninja -DTARVIK_DESKTOP_DISTRIBUTION=$(DISTRIBUTION)
# `make run` keeps each distribution in a tree of its own, so that switching
# between them does not reconfigure and rebuild build/ (the tests' tree).
RUN_TREE = $(if $(filter employee,$(strip $(DISTRIBUTION))),build-employee,build)
# Configures the tree $(1) with the options $(2) when it has no build files
# yet: afterwards Ninja re-runs CMake itself whenever a CMake file changes.
configure = test -f $(1)/build.ninja || cmake -S . -B $(1) $(CMAKE_COMMON) $(2) >/dev/null
# Configures the plain tree $(1) and builds it whole, or only the target $(2).
plain_build = $(call configure,$(1),-DCMAKE_BUILD_TYPE=RelWithDebInfo) && \
  cmake --build $(1) -j $(JOBS) $(if $(2),--target $(2))
# The packages are checked again only when the install script changed since
# it last passed (remove the stamp to check them anyway).
DEPS_STAMP = build/install-deps.passed

.PHONY: run install test deps build build-sanitize build-fuzz test-plain test-sanitize test-fuzz bench clean

deps: $(DEPS_STAMP)

$(DEPS_STAMP): scripts/install-deps.sh
	@bash scripts/install-deps.sh
	@mkdir -p $(@D) && touch $@

build: deps
	@$(call plain_build,build)

build-sanitize: deps
	@$(call configure,build-sanitize,-DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=ON)
	@cmake --build build-sanitize -j $(JOBS)

build-fuzz: deps
	@$(call configure,build-fuzz,-DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARVIK_FUZZ=ON)
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets

# The programs with what they run, without the tests and benchmarks.
run: deps
	@$(call plain_build,$(RUN_TREE),tarvik_programs)
	./$(RUN_TREE)/src/desktop/tarvik-desktop

install: deps
	@$(call plain_build,$(RUN_TREE),tarvik_programs)
	DESTDIR="$(DESTDIR)" cmake --install $(RUN_TREE) --prefix "$(PREFIX)"

test-plain: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-sanitize: build-sanitize
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

test-fuzz: build-fuzz
	@bash scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

# Fuzzing first, the sanitized suite next, the plain suite last: its ctest summary closes the run.
test: test-fuzz test-sanitize test-plain

bench: build
	./build/bench/json_bench
	./build/bench/json_reference/json_reference_bench
	./build/tests/platform/http_bench
	xvfb-run -a -s "-screen 0 1280x800x24" ./build/bench/shell/shell_bench_driver \
	  ./build/bench/shell/shell_bench ./build/bench/shell/bare_webkit_bench $(SHELL_BENCH_ARGS)
	./build/bench/chat_stream_bench
	./build/bench/list_commands_bench
	./build/bench/board_bench
	./build/bench/admin_bench
	./build/bench/lease_bench
	./build/bench/capture_bench
	./build/bench/task_run_bench
	./build/bench/google_callback_bench
	./build/bench/crm_bench
	./build/bench/data_url_bench
	./build/bench/meetings_list_bench
	./build/bench/notes_run_bench
	./build/bench/chunk_writer_bench
	./build/bench/recorder_kill_bench
	./build/bench/stt_bench
	./build/bench/document_text_bench
	./build/bench/terminal_bench
	./build/bench/workspaces_request_bench
	./build/bench/work_connector_status_bench
	./build/bench/workspaces_stream_bench

clean:
	rm -rf build build-employee build-sanitize build-fuzz
