// A stream of local writes (puts, objects, text splices, text updates, marks, counters,
// deletes, commits and rollbacks, characters set in place here and on a fork at once, keys,
// values and mark names of any bytes, unknown values of any type code) in any text encoding;
// whatever the writes did, the saved document loads back (in the same encoding) equal and
// saves to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "tests/engine/fuzz/fuzz_seeds.h"

namespace {

using namespace plait;

// Characters of several widths in every encoding, and a combining accent.
const char* const kChars[] = {"a", "b", " ", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xCC\x81", "\n", "z"};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  std::string text() {
    std::string s;
    for (std::size_t n = next() % 6; n > 0; --n) s += kChars[next() % 8];
    return s;
  }
  // Any bytes, UTF-8 or not.
  std::string raw() {
    std::string s;
    for (std::size_t n = next() % 4; n > 0; --n) s += static_cast<char>(next());
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  plait::fuzz::seed_corpus(*argc, *argv,
                           {{0, 1, 0, 2, 0, 0, 3, 1, 2, 5, 0, 1, 4, 1, 6, 7, 0, 4, 3, 1, 2},
                            {2, 1, 1, 2, 1, 0, 2, 0, 5, 1, 2, 5, 1, 0, 3, 2, 6, 3, 0, 3, 0, 0},
                            {3, 0, 0, 9, 4, 1, 1, 0, 4, 1, 7, 6, 1, 2, 1, 0, 1, 5, 3, 0}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  Reader in(data, size);
  const auto encoding = static_cast<TextEncoding>(in.next() % 4);
  AutoCommit doc = AutoCommit::new_with_encoding(encoding);
  std::vector<ExId> texts;
  std::uint16_t forks = 0;
  const auto pick_text = [&]() -> const ExId* { return texts.empty() ? nullptr : &texts[in.next() % texts.size()]; };
  while (in.more()) {
    const std::string key = "k" + std::to_string(in.next() % 4);
    switch (in.next() % 14) {
      case 0:
        (void)doc.put(ExId(), Prop(key), ScalarValue::int_(in.next()));
        break;
      case 1:
        if (texts.size() < 4) {
          if (auto t = doc.put_object(ExId(), Prop("t" + std::to_string(texts.size())), ObjType::Text))
            texts.push_back(*t);
        }
        break;
      case 2:
        if (auto* t = pick_text()) {
          const std::size_t len = doc.length(*t);
          (void)doc.splice_text(*t, in.next() % (len + 1), in.next() % 4, in.text());
        }
        break;
      case 3:
        if (auto* t = pick_text()) (void)doc.update_text(*t, in.text());
        break;
      case 4:
        if (auto* t = pick_text()) {
          const std::size_t len = doc.length(*t);
          const std::size_t a = in.next() % (len + 1), b = in.next() % (len + 1);
          const ScalarValue v = in.next() % 3 == 0 ? ScalarValue::null() : ScalarValue::boolean(true);
          marks::Mark m{std::min(a, b), std::max(a, b), in.next() % 2 ? "bold" : "em", v};
          (void)doc.mark(*t, m, static_cast<transaction::ExpandMark>(in.next() % 4));
        }
        break;
      case 5:
        (void)doc.put(ExId(), Prop("c"), ScalarValue::counter(in.next()));
        break;
      case 6:
        (void)doc.increment(ExId(), Prop("c"), static_cast<std::int8_t>(in.next()));
        break;
      case 7:
        (void)doc.delete_(ExId(), Prop(key));
        break;
      case 8:
        if (auto* t = pick_text()) (void)doc.split_block(*t, in.next() % (doc.length(*t) + 1));
        break;
      case 9:
        doc.commit();
        break;
      case 10:
        doc.rollback();
        // Objects made in the rolled-back transaction are gone.
        std::erase_if(texts, [&](const ExId& t) { return !doc.text(t); });
        break;
      case 11:
        // A character set here and on a fork at once: the merged element holds both values.
        if (auto* t = pick_text(); t && doc.length(*t) > 0) {
          const std::size_t at = in.next() % doc.length(*t);
          ++forks;
          AutoCommit other = doc.fork().with_actor(
              ActorId(std::vector<std::uint8_t>{0xF0, static_cast<std::uint8_t>(forks >> 8), static_cast<std::uint8_t>(forks)}));
          (void)other.put(*t, at, ScalarValue::str(kChars[in.next() % 8]));
          (void)doc.put(*t, at, ScalarValue::str(kChars[in.next() % 8]));
          if (!doc.merge(other)) std::abort();
        }
        break;
      case 12: {
        const std::string name = in.raw();
        (void)doc.put(ExId(), Prop(in.raw()), ScalarValue::str(in.raw()));
        if (auto* t = pick_text(); t && doc.length(*t) > 0)
          (void)doc.mark(*t, marks::Mark{0, 1, name, ScalarValue::str(in.raw())}, transaction::ExpandMark::None);
        break;
      }
      case 13: {
        const std::uint8_t code = in.next();
        (void)doc.put(ExId(), Prop(key), ScalarValue::unknown(code, {in.next()}));
        break;
      }
    }
  }
  const auto bytes = doc.save();
  // The encoding is not part of the saved bytes: the load is told it, as an application
  // reopening its own document would be.
  LoadOptions options;
  options.text_encoding = encoding;
  auto back = AutoCommit::load_with_options(bytes, options);
  if (!back) std::abort();
  for (const auto& t : texts) {
    if (*back->text(t) != *doc.text(t) || *back->marks(t) != *doc.marks(t)) std::abort();
    if (back->length(t) != doc.length(t)) std::abort();
  }
  if (back->get_heads() != doc.get_heads()) std::abort();
  if (!(back->hydrate() == doc.hydrate())) std::abort();
  if (back->save() != bytes) std::abort();
  return 0;
}
