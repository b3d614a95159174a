# The built-in OAuth client registrations. They are build settings, never source text: a
# release build passes its own; with them empty, sign-in needs a pasted client id or the
# GOOGLE_CLIENT_ID / MICROSOFT_CLIENT_ID environment variables.
set(TIDEWELL_GOOGLE_CLIENT_ID "" CACHE STRING "Built-in Google OAuth client id")
set(TIDEWELL_GOOGLE_CLIENT_SECRET "" CACHE STRING "Built-in Google OAuth client secret")
set(TIDEWELL_MICROSOFT_CLIENT_ID "" CACHE STRING "Built-in Microsoft OAuth client id (a public client)")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/builtin_clients.cpp PROPERTIES COMPILE_DEFINITIONS
  "TIDEWELL_GOOGLE_CLIENT_ID=\"${TIDEWELL_GOOGLE_CLIENT_ID}\";TIDEWELL_GOOGLE_CLIENT_SECRET=\"${TIDEWELL_GOOGLE_CLIENT_SECRET}\";TIDEWELL_MICROSOFT_CLIENT_ID=\"${TIDEWELL_MICROSOFT_CLIENT_ID}\"")
