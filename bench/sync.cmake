# sync_bench starts its own Dovecot from tests/servers.
if(TARGET sync_bench)
  target_compile_definitions(sync_bench PRIVATE TIDEWELL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
