# gmail_bench runs its own fake Gmail server (gmail_bench_server.py) with the test peers'
# certificates.
if(TARGET gmail_bench)
  target_compile_definitions(gmail_bench PRIVATE TIDEWELL_PEERS_SCRIPTS="${CMAKE_SOURCE_DIR}/tests/servers"
                             TIDEWELL_BENCH_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
endif()
