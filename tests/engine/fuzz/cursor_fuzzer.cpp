// Cursor bytes and text: parse both, and each parsed cursor survives both forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plait/engine/cursor.h"
#include "tests/engine/fuzz/fuzz_seeds.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const std::string_view text = "-5@abcd";
  // Two seeds in byte form and one in text form. The text is copied through its view, so its seed
  // is the 7 characters with no terminating zero.
  plait::fuzz::seed_corpus(*argc, *argv,
                           {{0x01, 0x03, 0x02, 0xab, 0xcd, 0x05, 0x01}, {0x00, 0x02, 0xab, 0xcd, 0x05},
                            {text.begin(), text.end()}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using plait::cursor::Cursor;
  // Takes a parsed cursor through bytes and through text, whichever form it was read from, and
  // aborts if either comes back unequal.
  auto check = [](const Cursor& c) {
    if (!(*Cursor::try_from(c.to_bytes()) == c)) std::abort();
    if (!(*Cursor::try_from(std::string_view(c.to_string())) == c)) std::abort();
  };
  if (auto c = Cursor::try_from(std::span<const std::uint8_t>(data, size))) check(*c);
  // The same input is tried in both forms independently, so a failure as bytes does not keep it
  // from being read as text.
  if (auto c = Cursor::try_from(std::string_view(reinterpret_cast<const char*>(data), size))) check(*c);
  return 0;
}
