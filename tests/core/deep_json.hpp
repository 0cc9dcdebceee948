#pragma once
// JSON texts nested to a chosen depth, for the readers' depth limit.
#include <cstddef>
#include <string>
#include <string_view>

namespace velm::test {

enum class Nest { arrays, objects };

// `depth` containers, one inside the other, around `inner`: [[[0]]] or {"a":{"a":{"a":0}}}.
inline std::string nested_json(std::size_t depth, Nest kind, std::string_view inner = "0") {
    std::string text;
    text.reserve(depth * 6 + inner.size());
    for (std::size_t i = 0; i < depth; ++i)
        text += kind == Nest::arrays ? "[" : "{\"a\":";
    text += inner;
    text.append(depth, kind == Nest::arrays ? ']' : '}');
    return text;
}

inline const char* nest_name(Nest kind) { return kind == Nest::arrays ? "arrays" : "objects"; }

} // namespace velm::test
