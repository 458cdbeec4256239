// Text update by diff in every text encoding: two byte strings, the current text and the new
// one. The update either makes the text equal the new one, or fails and changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plait/engine/autocommit.h"
#include "plait/engine/columnar/utf8.h"
#include "tests/engine/fuzz/fuzz_seeds.h"

namespace {

bool is_utf8(std::string_view s) {
  return !plait::utf8_fault(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // encoding, length of the first string, the first string, then the second.
  const auto seed = [](std::uint8_t enc, std::string_view a, std::string_view b) {
    std::vector<std::uint8_t> out{enc, static_cast<std::uint8_t>(a.size())};
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  plait::fuzz::seed_corpus(*argc, *argv,
                           {seed(0, "hello world", "hello brave world!"), seed(1, "a\xF0\x9F\x98\x80" "b",
                                                                               "a\xF0\x9F\x98\x80xb"),
                            seed(2, "aeb", "ae\xCC\x81" "b"), seed(3, "flaw", "lawn"), seed(0, "abc", "a\xFF")});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plait;
  if (size < 2) return 0;
  const auto encoding = static_cast<TextEncoding>(data[0] % 4);
  const std::size_t split = std::min<std::size_t>(data[1], size - 2);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string_view old_text = bytes.substr(0, split), new_text = bytes.substr(split);
  if (!is_utf8(old_text)) return 0;

  AutoCommit doc = AutoCommit::new_with_encoding(encoding);
  auto text = doc.put_object(ExId(), Prop("text"), ObjType::Text);
  if (!text || !doc.update_text(*text, old_text)) std::abort();
  if (*doc.text(*text) != old_text) std::abort();
  doc.commit();
  const auto heads = doc.get_heads();

  const auto updated = doc.update_text(*text, new_text);
  if (updated) {
    if (!is_utf8(new_text) || *doc.text(*text) != new_text) std::abort();
    // Saved and loaded, the text stays.
    auto back = AutoCommit::load(doc.save());
    if (!back || *back->text(*text) != new_text) std::abort();
  } else {
    if (is_utf8(new_text) || updated.error().message() != "invalid string") std::abort();
    if (doc.pending_ops() != 0 || *doc.text(*text) != old_text || doc.get_heads() != heads) std::abort();
  }
  return 0;
}
