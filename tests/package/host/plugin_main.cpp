/*
 * Prints the string that pluginRefusal, defined in another binary, returns.
 */
#include <cstdio>
#include <string>

std::string pluginRefusal();

int main() {
  std::printf("plugin host: %s\n", pluginRefusal().c_str());
  return 0;
}
