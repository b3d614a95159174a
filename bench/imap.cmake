# imap_bench starts its own Dovecot from tests/servers and runs the Python imaplib side beside it.
if(TARGET imap_bench)
  target_compile_definitions(imap_bench PRIVATE TIDEWELL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             TIDEWELL_BENCH_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
endif()
