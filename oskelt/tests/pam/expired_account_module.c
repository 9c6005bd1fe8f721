/* A PAM module for the tests: every account's password has to be changed. */
#include <security/pam_modules.h>

PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t* handle, int flags, int argc, const char** argv) {
  (void)handle;
  (void)flags;
  (void)argc;
  (void)argv;
  return PAM_NEW_AUTHTOK_REQD;
}
