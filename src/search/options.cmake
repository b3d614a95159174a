# Scores must come out bit for bit the same on every build: no fused multiply-add or other
# contraction of the 32-bit float steps in the files that compute them.
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/index.cpp
  PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
