#pragma once

namespace kelto {

// An instant as seconds since 1 January 1970 (UTC). Durations are plain seconds as well.
using Date = double;

}  // namespace kelto
