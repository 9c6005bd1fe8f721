// The check of a user's password through PAM: authentication and the
// account's state (expired passwords), nothing else (no session, no
// credentials).
//
// The PAM service is the setting OSKELT_PAM_SERVICE (environment), by
// default "login".  The password reaches PAM only through the conversation
// function, as a copy that PAM frees; it is never logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "oskelt/secret_text.hpp"

namespace oskelt {

inline constexpr std::int32_t kAccountValid = 0;
inline constexpr std::int32_t kAccountRefused = -2;
inline constexpr std::int32_t kAccountPasswordExpired = -3;

inline constexpr std::string_view kPamServiceSetting = "OSKELT_PAM_SERVICE";
inline constexpr std::string_view kDefaultPamService = "login";

// The service that the check uses now.
std::string PamServiceName();

// 0 for a valid password of a usable account, -3 when the password must be
// changed (expired), -2 for any other failure, an empty password included
// (refused at once, as a network logon refuses it), and a user name or
// password that contains U+0000 (refused before PAM sees it).  The password is wiped
// before the function returns, whatever the result.
std::int32_t CheckAccount(std::string_view user, SecretText password);

}  // namespace oskelt
