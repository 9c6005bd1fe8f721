#include "oskelt/account_check.hpp"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace oskelt {
namespace {

constexpr int kPamFlags = PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK;

struct Conversation {
  const SecretText* password;
};

// Frees the replies built so far, wiping the passwords in them.
void FreeReplies(pam_response* replies, int count) {
  if (replies == nullptr) return;
  for (int i = 0; i < count; ++i) {
    if (replies[i].resp != nullptr) {
      explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
      std::free(replies[i].resp);
    }
  }
  std::free(replies);
}

// Answers a hidden prompt with the password and any other with nothing.
extern "C" int Converse(int count, const pam_message** messages, pam_response** replies,
                        void* data) {
  if (count <= 0 || messages == nullptr || replies == nullptr || data == nullptr)
    return PAM_CONV_ERR;
  const auto* conversation = static_cast<const Conversation*>(data);
  auto* answers = static_cast<pam_response*>(
      std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (answers == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF: {
        const SecretText& password = *conversation->password;
        char* copy = static_cast<char*>(std::malloc(password.Size() + 1));
        if (copy == nullptr) {
          FreeReplies(answers, count);
          return PAM_BUF_ERR;
        }
        std::memcpy(copy, password.CStr(), password.Size() + 1);
        answers[i].resp = copy;
        break;
      }
      case PAM_PROMPT_ECHO_ON:
        // Only the password is known: a visible prompt gets no answer.
        FreeReplies(answers, count);
        return PAM_CONV_ERR;
      default:
        break;  // information and error texts are not shown
    }
  }
  *replies = answers;
  return PAM_SUCCESS;
}

struct PamEnd {
  int* status;
  void operator()(pam_handle_t* handle) const noexcept { pam_end(handle, *status); }
};

std::int32_t ResultOf(int status) {
  if (status == PAM_SUCCESS) return kAccountValid;
  if (status == PAM_NEW_AUTHTOK_REQD || status == PAM_AUTHTOK_EXPIRED)
    return kAccountPasswordExpired;
  return kAccountRefused;
}

}  // namespace

std::string PamServiceName() {
  const char* setting = std::getenv(std::string(kPamServiceSetting).c_str());
  if (setting != nullptr && setting[0] != '\0' && std::strchr(setting, '/') == nullptr)
    return setting;
  return std::string(kDefaultPamService);
}

std::int32_t CheckAccount(std::string_view user, SecretText password) {
  // PAM takes zero-terminated texts: a password with U+0000 inside would
  // reach it cut short, so it is refused as a user name with one is.
  const std::string_view secret(password.CStr(), password.Size());
  if (password.Empty() || secret.find('\0') != std::string_view::npos || user.empty() ||
      user.find('\0') != std::string_view::npos) {
    return kAccountRefused;
  }
  try {
    std::string userName(user);
    std::string service = PamServiceName();
    Conversation conversation{&password};
    pam_conv conv{Converse, &conversation};
    pam_handle_t* raw = nullptr;
    int status = pam_start(service.c_str(), userName.c_str(), &conv, &raw);
    if (status != PAM_SUCCESS) {
      if (raw != nullptr) pam_end(raw, status);
      return kAccountRefused;
    }
    std::unique_ptr<pam_handle_t, PamEnd> handle(raw, PamEnd{&status});
    status = pam_authenticate(handle.get(), kPamFlags);
    if (status == PAM_SUCCESS) status = pam_acct_mgmt(handle.get(), kPamFlags);
    return ResultOf(status);
  } catch (...) {
    return kAccountRefused;
  }
}

}  // namespace oskelt
