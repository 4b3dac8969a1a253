#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kelto/JsonValue.h"

namespace kelto {

// Appends the value's compact JSON text to out: byte for byte what JsonValue::write(false) gives,
// written straight into the caller's buffer in one pass over the tree, with no tree walk of its
// own beforehand and no text of its own to copy. Returns false, with out as it was, for a value it
// does not write (NaN or an infinity, text that is not UTF-8, nesting deeper than maxDepth); the
// caller then asks JsonValue::write for the reason.
bool appendCompactJson(const JsonValue& value, std::string& out, std::size_t maxDepth = JsonValue::kMaxDepth);

// Appends an integer's JSON text, as appendCompactJson writes one, without a value to hold it.
void appendJsonInteger(std::int64_t value, std::string& out);

}  // namespace kelto
