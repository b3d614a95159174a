#!/usr/bin/env bash
# The build's source globs (cmake/TidewellGlob.cmake) on a small project of their own: a build
# with nothing changed runs no CMake, and a file added to or removed from a folder, a sub-folder,
# a new sub-folder or a folder that did not exist at the first configure is seen by the next build.
set -uo pipefail
cmake_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/project/flat" "$work/project/tree/a"
cat > "$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(globbed NONE)
include($cmake_dir/TidewellGlob.cmake)
tidewell_glob(flat \${CMAKE_CURRENT_SOURCE_DIR}/flat/*.cpp)
tidewell_glob(tree RECURSE \${CMAKE_CURRENT_SOURCE_DIR}/tree/*.cpp \${CMAKE_CURRENT_SOURCE_DIR}/later/*.cpp)
list(APPEND flat \${tree})
list(SORT flat)
list(TRANSFORM flat REPLACE "^\${CMAKE_CURRENT_SOURCE_DIR}/" "")
file(WRITE \${CMAKE_BINARY_DIR}/found.txt "\${flat}")
add_custom_target(nothing ALL)
CMAKE
cd "$work/project"
touch flat/one.cpp flat/notes.txt tree/two.cpp tree/a/three.cpp
found() { cat "$work/build/found.txt"; }
build() { ninja -C "$work/build" > "$work/build.out" 2>&1 || fail "build failed: $(cat "$work/build.out")"; }
expect() {
  build
  [ "$(found)" = "$1" ] || fail "after $2 the build has $(found), not $1"
}

cmake -S . -B "$work/build" -G Ninja > "$work/configure.out" 2>&1 || fail "configure failed: $(cat "$work/configure.out")"
[ "$(found)" = "flat/one.cpp;tree/a/three.cpp;tree/two.cpp" ] || fail "the first configure found $(found)"
build
grep -q "Re-running CMake\|Re-checking globbed" "$work/build.out" && fail "a build with nothing changed ran CMake: $(cat "$work/build.out")"
# An edit in place changes no folder.
echo "int x;" >> flat/one.cpp
build
grep -q "Re-running CMake" "$work/build.out" && fail "an edited file ran CMake again"

touch flat/four.cpp
expect "flat/four.cpp;flat/one.cpp;tree/a/three.cpp;tree/two.cpp" "a file added to a folder"
touch tree/a/five.cpp
expect "flat/four.cpp;flat/one.cpp;tree/a/five.cpp;tree/a/three.cpp;tree/two.cpp" "a file added to a sub-folder"
mkdir -p tree/b/c && touch tree/b/c/six.cpp
expect "flat/four.cpp;flat/one.cpp;tree/a/five.cpp;tree/a/three.cpp;tree/b/c/six.cpp;tree/two.cpp" \
  "a new sub-folder"
mkdir later && touch later/seven.cpp
expect "flat/four.cpp;flat/one.cpp;later/seven.cpp;tree/a/five.cpp;tree/a/three.cpp;tree/b/c/six.cpp;tree/two.cpp" \
  "a folder made after the first configure"
rm flat/one.cpp tree/a/three.cpp
expect "flat/four.cpp;later/seven.cpp;tree/a/five.cpp;tree/b/c/six.cpp;tree/two.cpp" "two files removed"
mv tree/two.cpp tree/b/eight.cpp
expect "flat/four.cpp;later/seven.cpp;tree/a/five.cpp;tree/b/c/six.cpp;tree/b/eight.cpp" "a file moved"
echo "PASS"
