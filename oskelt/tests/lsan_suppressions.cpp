// Leaks of the system libraries that the sanitized test trees must not
// count against us: glibc's newlocale keeps its copy of LOCPATH, and
// libpam's pam_start loses its handle when a service has no configuration.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n"
         "leak:__argz_create_sep\n"
         "leak:libpam.so\n";
}
