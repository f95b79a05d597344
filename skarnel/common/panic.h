// The engine's stop for broken invariants: our own bugs and caller contract violations (a slice
// range outside its slice, an arena limit). Never used for damaged stored data, which is an error.
#pragma once

#include <string_view>

namespace skarnel {

// Writes "skarnel: <message>" to stderr and aborts.
[[noreturn]] void panic(std::string_view message);

}  // namespace skarnel
