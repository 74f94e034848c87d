// Opt-in diagnostics for when something goes wrong on a clerk's PC: off unless
// VELTOR_DIAGNOSTICS is set (to anything but "" or "0"), then one line per
// event on standard error. The program and the DSM write through this one
// function. Never page contents, never query values, never credentials.
#pragma once

#include <string>
#include <string_view>

namespace diagnostics {

// Read from the environment once, at the first call.
bool enabled();

// "veltor HH:MM:SS.mmm <area>: <text>" as one write, when enabled.
void note(std::string_view area, std::string_view text);

// The URL as it may be written down: scheme, host, port and path, without
// user information, query or fragment.
std::string withoutQuery(std::string_view url);

} // namespace diagnostics
