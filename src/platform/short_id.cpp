#include "platform/short_id.hpp"

#include <random>

namespace vorlin::platform {

namespace {
constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
static_assert(sizeof kAlphabet - 1 == 64);
}  // namespace

std::string short_id(std::size_t length) {
  // One generator per thread, seeded once from the OS; 64 symbols means a
  // mask of 6 bits gives each symbol the same chance.
  thread_local std::mt19937_64 gen{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  std::string id;
  id.reserve(length);
  while (id.size() < length) {
    std::uint64_t bits = gen();
    for (int i = 0; i < 10 && id.size() < length; ++i, bits >>= 6) id.push_back(kAlphabet[bits & 63]);
  }
  return id;
}

}  // namespace vorlin::platform
