# parse_bench compares parse_message with GMime 3 on the same corpus; GMime is linked into this
# program only, never into the mail library.
pkg_check_modules(GMIME IMPORTED_TARGET gmime-3.0)
if(TARGET parse_bench)
  if(GMIME_FOUND)
    target_link_libraries(parse_bench PRIVATE PkgConfig::GMIME)
    target_compile_definitions(parse_bench PRIVATE TIDEWELL_HAVE_GMIME=1)
  else()
    message(WARNING "gmime-3.0 not found: parse_bench measures parse_message alone")
  endif()
endif()
