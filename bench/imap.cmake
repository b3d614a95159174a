# imap_bench runs the Python imaplib side beside its own.
if(TARGET imap_bench)
  target_compile_definitions(imap_bench PRIVATE TIDEWELL_BENCH_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
endif()
