// Marked: a value of a model object that may be unset, with its mark. set is 1 once the value was given
// (by an import or a setter); exports and dumps write only marked values.
#pragma once

#include <cstdint>

template <class Value>
struct Marked {
    Value value{};
    int32_t set = 0;
};
