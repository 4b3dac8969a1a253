/*
 * Draws random bytes and numbers by two separate routes. uuidString() takes its bytes straight
 * from the system's entropy, while randomUniform() uses the platform's injected draw if there is
 * one, and otherwise a shared, locked engine that is seeded once from that same entropy.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <random>

#include "platform/Platform.h"
#include "platform/Sync.h"

namespace kelto::platform {
namespace {

// Fills the buffer from the kernel's entropy source; std::random_device is the fallback only if
// getrandom is unavailable (it is itself backed by the same source on Linux).
void fillRandom(unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  // Bytes already filled are kept; only the rest comes from the device, one byte per draw.
  if (done < size) {
    static Mutex m;
    static std::random_device device;
    MutexLock lock(&m);
    for (; done < size; ++done) out[done] = static_cast<unsigned char>(device());
  }
}

struct Generator {
  Mutex m;
  std::mt19937_64 engine GUARDED_BY(m);
  Generator() {
    std::array<std::uint32_t, 8> seed{};
    fillRandom(reinterpret_cast<unsigned char*>(seed.data()), sizeof(seed));
    std::seed_seq seq(seed.begin(), seed.end());
    engine.seed(seq);
  }
};

Generator& generator() {
  static auto* g = new Generator;
  return *g;
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string uuidString() {
  std::array<unsigned char, 16> b{};
  fillRandom(b.data(), b.size());
  // Only the top bits are fixed: 0xFF becomes 0x4F here and 0xBF in byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // At two digits a byte, these hyphens land at text positions 8, 13, 18 and 23, the ones
    // isUuidString() tests.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

bool isUuidString(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !isUpperHex(text[i])) return false;
  }
  return true;
}

std::uint32_t randomUniform(std::uint32_t upperBound) {
  if (upperBound == 0) return 0;
  if (const auto& injected = Platform::instance().backends().randomUniform) {
    // A host's draw is trusted for its distribution but never allowed out of range.
    return injected(upperBound) % upperBound;
  }
  auto& g = generator();
  // Both ends are inclusive, hence the minus one: a bound of 6 draws 0 to 5. Zero, which would
  // wrap round, has already returned.
  std::uniform_int_distribution<std::uint32_t> dist(0, upperBound - 1);
  MutexLock lock(&g.m);
  return dist(g.engine);
}

}  // namespace kelto::platform
