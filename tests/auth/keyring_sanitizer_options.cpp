// GLib 2.74's file replacement, under libsecret's file backend, keeps a copy of the file's path
// per write for the life of the process; that is not ours to fix. Full stacks let the suppression
// see that the allocation comes from GIO. Linked into every test program that writes secrets to
// the file backend.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgio-2.0.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
