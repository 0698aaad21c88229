#include "shell/recovery.hpp"

#include "shell/admission.hpp"

namespace shell {

std::string address_after_crash(std::string_view shown, std::string_view own_origin, std::string_view start_page) {
    // Only our own page comes back: a shown address of another origin (which the navigation
    // policy never lets the main frame reach) or an empty one gives the start page.
    if (shown.empty() || own_origin.empty() || origin_of(shown) != own_origin) return std::string(start_page);
    // An address with user information is not one our page makes: start again cleanly.
    if (shown.find('@') != std::string_view::npos) return std::string(start_page);
    return std::string(shown);
}

}  // namespace shell
