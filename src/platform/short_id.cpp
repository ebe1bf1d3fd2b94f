#include "platform/short_id.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vorlin::platform {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
static_assert(sizeof kAlphabet - 1 == 64);
}  // namespace

void random_bytes(unsigned char* out, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = ::getrandom(out + got, length - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Secrets made from anything weaker would be guessable; there is no
      // safe way on without the system's source.
      std::fprintf(stderr, "the system's entropy source failed (os error %d)\n", errno);
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
}

std::string short_id(std::size_t length) {
  // 64 symbols: the low 6 bits of each byte give each symbol the same chance.
  std::string id(length, '\0');
  random_bytes(reinterpret_cast<unsigned char*>(id.data()), length);
  for (char& c : id) c = kAlphabet[static_cast<unsigned char>(c) & 63];
  return id;
}

}  // namespace vorlin::platform
