#pragma once

namespace kelto {

class Recipe;

// A recipe that can never fire on this configuration registers as the registry decides, but the
// host is told where it looks first: one warning on standard error per cause and process (a
// missing location backend, a service the recipe needs whose base URL was never set), beside an
// error line and an Error event naming the recipe. Runs on the library's queue.
void warnIfTheRecipeCannotFire(const Recipe& recipe);

}  // namespace kelto
