/*
 * Generates ids from IdSource's seeded 64-bit draws, each format built from successive draws, plus
 * stable_hex, which hashes a seed string alone and never touches the sequence.
 */
#include "world/ids.h"

#include <cstdio>

namespace pctl::sim {
namespace {

std::string hex_of(std::uint64_t value, int digits) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
  // Prints all 16 zero-padded digits and keeps the last |digits|, so |digits| must be 1 to 16.
  return std::string(buffer + (16 - digits));
}

}  // namespace

std::uint64_t IdSource::next() {
  // splitmix64: good spread from a plain counter.
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::string IdSource::hex64() {
  std::string id;
  for (int i = 0; i < 4; ++i) id += hex_of(next(), 16);
  return id;
}

std::string IdSource::hex40() { return hex64().substr(0, 40); }

std::string IdSource::swarm_id() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string id;
  while (id.size() < 25) {
    std::uint64_t bits = next();
    // Each draw yields up to 8 characters, one per low byte taken modulo 36, so 25 characters use
    // four draws.
    for (int i = 0; i < 8 && id.size() < 25; ++i, bits >>= 8) id += kAlphabet[(bits & 0xff) % 36];
  }
  return id;
}

std::string IdSource::uuid() {
  std::string hex = hex_of(next(), 16) + hex_of(next(), 16);
  hex[12] = '4';
  // The version digit is forced to 4, and the variant digit becomes 8, 9, a or b by its character
  // code modulo 4.
  hex[16] = "89ab"[hex[16] % 4];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

}  // namespace pctl::sim

namespace pctl::sim {

std::string stable_hex(const std::string& seed, std::size_t digits) {
  std::string out;
  std::uint64_t round = 0;
  while (out.size() < digits) {
    // Each 16-digit round hashes the whole seed again from a start value that differs by the round
    // number; 64 digits take four rounds.
    std::uint64_t hash = 0xcbf29ce484222325ULL ^ round++;
    for (unsigned char c : seed) {
      hash ^= c;
      hash *= 0x100000001b3ULL;
    }
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
    out += buffer;
  }
  return out.substr(0, digits);
}

}  // namespace pctl::sim
