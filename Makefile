# The two entry points of the README. Both install what is missing first.
BUILD_DIR ?= build
CMAKE_FLAGS ?=

.PHONY: deps configure build run test clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR)

run: build
	bash scripts/run.sh $(BUILD_DIR)

test: build
	bash scripts/test-session.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
