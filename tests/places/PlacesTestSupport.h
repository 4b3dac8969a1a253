#pragma once

#include <string>
#include <vector>

#include "kelto/JsonValue.h"

namespace kelto::placestest {

// The details of every PersonalizedPlaceIdentified event recorded so far, in order. Waits for
// the recorder's queue first.
std::vector<JsonValue> personalizedPlaceEvents();

// The lines the line sink has written so far (without their date stamps' meaning: whole lines).
std::vector<std::string> logLines();
// How many logged lines contain the text.
std::size_t countLinesContaining(const std::string& text);

}  // namespace kelto::placestest
