#pragma once
// What the window loads after its page's web process has died.
#include <string>
#include <string_view>

namespace shell {

// The address the window showed when the process died (the page's route with its query and
// fragment, which the page's history keeps in the view's address), when it belongs to our own
// origin (`own_origin` as origin_of() writes it); otherwise `start_page`. Staff come back to
// the screen they were on instead of the start screen.
std::string address_after_crash(std::string_view shown, std::string_view own_origin, std::string_view start_page);

}  // namespace shell
