# The two commands a newcomer needs, both safe to repeat:
#   make run    set everything up, build, start the game
#   make test   set everything up, build, run the whole test suite
# and, for measuring: make bench; to install: make package (a Debian package);
# for the browser: make web (the game as a static site in build/web);
# for Windows: make windows (build/windows/vesk-VERSION-windows-x86_64.zip).
# Each sets up only its own tier of scripts/setup.
.PHONY: run test bench package web windows setup build clean

setup:
	@scripts/setup --quiet

# The whole Release build, tests included, so the test tier.
build:
	@scripts/setup --quiet test
	@cmake --preset release >/dev/null
	@cmake --build --preset release

# Only the game is built; without a display it says how to start it on a
# virtual one.
run:
	@scripts/run-game

test:
	@scripts/setup --quiet test
	@scripts/test

bench:
	@scripts/setup --quiet bench
	@scripts/bench

package:
	@scripts/setup --quiet package
	@scripts/package

web:
	@scripts/setup --quiet web
	@scripts/web

windows:
	@scripts/setup --quiet windows
	@scripts/windows

clean:
	rm -rf build
