// Element-form writes into a text (a put over an element, an insert of a value that is not one
// character, an object inserted as an element): the patches, logged locally, logged as a peer's
// changes arrive, or computed afresh between heads, turn the text a caller showed into the text
// the document holds.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/patches/patch_debug.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/hydrate_patching.h"
#include "tests/engine/shown_text.h"

namespace plait {
namespace {

const ExId kRoot;
const std::string kBlock = "\xEF\xBF\xBC";
const std::string kGrin = "\xF0\x9F\x98\x80";

// A caller shows an element that is not a string as U+FFFC; what lies inside it is not shown,
// nor is a counter's count.
std::optional<HydrateError> show(hydrate::Value& shown, patches::Patch p, TextEncoding enc) {
  if (p.path.size() > 1) return std::nullopt;
  if (std::holds_alternative<patches::action::Mark>(p.action) ||
      std::holds_alternative<patches::action::Increment>(p.action))
    return std::nullopt;
  if (const auto* ins = std::get_if<patches::action::Insert>(&p.action); ins && p.path.size() == 1) {
    std::string blocks;
    for (std::size_t i = 0; i < ins->values.size(); ++i) blocks += kBlock;
    p.action = patches::action::SpliceText{ins->index, ConcreteTextValue(blocks, enc), std::nullopt};
  }
  return test::apply_patch(shown, p, enc);
}

std::string shown_patches(const std::vector<patches::Patch>& ps) {
  std::string out;
  for (const auto& p : ps) out += patches::debug(p) + "\n";
  return out;
}

using Write = std::function<void(AutoCommit&, const ExId&, std::size_t)>;

using Batch = std::vector<change::Change>;
using Patches = std::vector<patches::Patch>;

// A way a batch of changes reaches a reader: take gets it into the reader (the source holds it
// too) and returns the patches logged.
struct Route {
  const char* name;
  std::function<Patches(Plait& reader, Plait& source, const Batch& batch)> take;
};

Patches logged(Plait& reader, const std::function<bool(patches::PatchLog&)>& take) {
  auto log = patches::PatchLog::active();
  const bool taken = take(log);
  EXPECT_TRUE(taken);
  return reader.make_patches(log);
}

// What a route takes a batch between: a reader holding `held`, and a source holding `held` and
// the batch. `ready` is false where either could not take what it holds.
struct Intake {
  Plait reader;
  Plait source;
  bool ready = false;

  Intake(TextEncoding enc, const Batch& held, const Batch& batch, std::uint8_t reader_actor)
      : reader(Plait(enc).with_actor(test::actor_n(reader_actor))), source(Plait(enc)) {
    auto quiet = patches::PatchLog::inactive();
    ready = reader.apply_changes_log_patches(held, quiet).has_value() &&
            source.apply_changes_log_patches(held, quiet).has_value() &&
            source.apply_changes_log_patches(batch, quiet).has_value();
  }
};

// Every intake that logs patches.
const std::vector<Route>& routes() {
  static const std::vector<Route> all{
      {"apply changes",
       [](Plait& reader, Plait&, const Batch& batch) {
         return logged(reader, [&](patches::PatchLog& log) { return reader.apply_changes_log_patches(batch, log).has_value(); });
       }},
      {"load incremental",
       [](Plait& reader, Plait&, const Batch& batch) {
         std::vector<std::uint8_t> bytes;
         for (const auto& c : batch) bytes.insert(bytes.end(), c.raw_bytes().begin(), c.raw_bytes().end());
         return logged(reader, [&](patches::PatchLog& log) { return reader.load_incremental_log_patches(bytes, log).has_value(); });
       }},
      {"merge",
       [](Plait& reader, Plait& source, const Batch&) {
         return logged(reader, [&](patches::PatchLog& log) { return reader.merge_and_log_patches(source, log).has_value(); });
       }},
      {"sync",
       [](Plait& reader, Plait& source, const Batch&) {
         return logged(reader, [&](patches::PatchLog& log) {
           sync::State theirs, mine;
           for (int round = 0; round < 10; ++round) {
             auto to_reader = source.generate_sync_message(theirs);
             if (to_reader && !reader.receive_sync_message_log_patches(mine, *to_reader, log)) return false;
             auto to_source = reader.generate_sync_message(mine);
             if (to_source && !source.receive_sync_message(theirs, *to_source)) return false;
             if (!to_reader && !to_source) return true;
           }
           return false;
         });
       }},
      {"merge into a document keeping a diff cursor",
       [](Plait& reader, Plait& source, const Batch&) {
         LoadOptions options;
         options.text_encoding = reader.text_encoding();
         auto doc = AutoCommit::load_with_options(reader.save(), options);
         auto peer = AutoCommit::load_with_options(source.save(), options);
         EXPECT_TRUE(doc && peer);
         if (!doc || !peer) return Patches{};
         doc->update_diff_cursor();
         EXPECT_TRUE(doc->merge(*peer));
         // The reader follows, for the checks of what it holds.
         auto quiet = patches::PatchLog::inactive();
         EXPECT_TRUE(reader.merge_and_log_patches(source, quiet));
         return doc->diff_incremental();
       }},
  };
  return all;
}


TEST(TextElementWrites, PatchesTurnTheShownTextIntoTheDocumentsText) {
  struct Row {
    const char* name;
    Write write;
  };
  const std::vector<Row> rows{
      {"put a string of two characters",
       [](AutoCommit& d, const ExId& t, std::size_t i) { ASSERT_TRUE(d.put(t, Prop(i), ScalarValue::str("xy"))); }},
      {"put a number", [](AutoCommit& d, const ExId& t, std::size_t i) { ASSERT_TRUE(d.put(t, Prop(i), ScalarValue::int_(7))); }},
      {"put a character", [](AutoCommit& d, const ExId& t, std::size_t i) { ASSERT_TRUE(d.put(t, Prop(i), ScalarValue::str("z"))); }},
      {"insert a number", [](AutoCommit& d, const ExId& t, std::size_t i) { ASSERT_TRUE(d.insert(t, i, ScalarValue::int_(5))); }},
      {"insert two characters as one",
       [](AutoCommit& d, const ExId& t, std::size_t i) { ASSERT_TRUE(d.insert(t, i, ScalarValue::str("pq"))); }},
      {"insert a map", [](AutoCommit& d, const ExId& t, std::size_t i) { ASSERT_TRUE(d.insert_object(t, i, ObjType::Map)); }},
      {"insert a counter and count", [](AutoCommit& d, const ExId& t, std::size_t i) {
         ASSERT_TRUE(d.insert(t, i, ScalarValue::counter(1)));
         d.commit();
         ASSERT_TRUE(d.increment(t, Prop(i), 2));
       }},
  };
  for (const auto enc : {TextEncoding::Utf8CodeUnit, TextEncoding::Utf16CodeUnit, TextEncoding::UnicodeCodePoint,
                         TextEncoding::GraphemeCluster}) {
    for (const Row& row : rows) {
      // At the emoji and at a plain character.
      for (const std::size_t unit : {std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE(std::string(row.name) + " at unit " + std::to_string(unit) + " in encoding " +
                     std::to_string(static_cast<int>(enc)));
        AutoCommit doc = AutoCommit::new_with_encoding(enc).with_actor(test::actor_n(1));
        const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
        ASSERT_TRUE(doc.splice_text(text, 0, 0, "a" + kGrin + "bc"));
        doc.commit();
        const auto before = doc.get_heads();
        AutoCommit peer = doc.fork().with_actor(test::actor_n(2));
        peer.update_diff_cursor();
        doc.update_diff_cursor();
        hydrate::Value shown = doc.hydrate(), peer_shown = peer.hydrate(), fresh = doc.hydrate();
        const std::size_t index = unit == 1 ? 1 : width(enc, "a" + kGrin);
        row.write(doc, text, index);
        doc.commit();

        const auto local = doc.diff_incremental();
        for (const auto& p : local) {
          const auto err = show(shown, p, enc);
          EXPECT_FALSE(err) << err->message() << " applying " << patches::debug(p);
          if (err) break;
        }
        EXPECT_TRUE(shown == doc.hydrate()) << "local\n" << shown_patches(local) << shown.debug();

        ASSERT_TRUE(peer.merge(doc));
        const auto arrived = peer.diff_incremental();
        for (const auto& p : arrived) {
          const auto err = show(peer_shown, p, enc);
          EXPECT_FALSE(err) << err->message() << " applying " << patches::debug(p);
          if (err) break;
        }
        EXPECT_TRUE(peer_shown == peer.hydrate()) << "arrived\n" << shown_patches(arrived) << peer_shown.debug();

        AutoCommit copy = doc.fork();  // no cached diff
        const auto between = copy.diff(before, copy.get_heads());
        for (const auto& p : between) {
          const auto err = show(fresh, p, enc);
          EXPECT_FALSE(err) << err->message() << " applying " << patches::debug(p);
          if (err) break;
        }
        EXPECT_TRUE(fresh == doc.hydrate()) << "afresh\n" << shown_patches(between) << fresh.debug();
      }
    }
  }
}

// The new characters keep the marks that cover the element.
TEST(TextElementWrites, APutInsideAMarkCarriesTheMark) {
  AutoCommit doc = AutoCommit().with_actor(test::actor_n(1));
  const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "abc"));
  ASSERT_TRUE(doc.mark(text, marks::Mark{0, 3, "bold", ScalarValue::boolean(true)}, transaction::ExpandMark::None));
  doc.commit();
  doc.update_diff_cursor();
  ASSERT_TRUE(doc.put(text, Prop(std::size_t{1}), ScalarValue::str("X")));
  const auto ps = doc.diff_incremental();
  ASSERT_EQ(ps.size(), 2u) << shown_patches(ps);
  const auto* del = std::get_if<patches::action::DeleteSeq>(&ps[0].action);
  const auto* splice = std::get_if<patches::action::SpliceText>(&ps[1].action);
  ASSERT_TRUE(del && splice) << shown_patches(ps);
  EXPECT_EQ(del->index, 1u);
  EXPECT_EQ(del->length, 1u);
  EXPECT_EQ(splice->value.make_string(), "X");
  EXPECT_EQ(splice->marks, (std::optional<patches::MarkSet>(patches::MarkSet{{"bold", ScalarValue::boolean(true)}})));
}

// Two peers put at the same element at once: where the other's value wins, the text changes
// and the patches say so; where one's own value stays, nothing changes. The element then holds
// both values and shows one.
TEST(TextElementWrites, ConcurrentPutsShowTheWinnerOnBothSides) {
  AutoCommit a = AutoCommit::new_with_encoding(TextEncoding::Utf8CodeUnit).with_actor(test::actor_n(1));
  const ExId text = *a.put_object(kRoot, "t", ObjType::Text);
  ASSERT_TRUE(a.splice_text(text, 0, 0, "a" + kGrin + "c"));
  a.commit();
  AutoCommit b = a.fork().with_actor(test::actor_n(2));
  const auto before = a.get_heads();
  ASSERT_TRUE(a.put(text, Prop(std::size_t{1}), ScalarValue::str("x")));
  ASSERT_TRUE(b.put(text, Prop(std::size_t{1}), ScalarValue::str("yz")));
  a.commit();
  b.commit();
  for (auto [self, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    self->update_diff_cursor();
    hydrate::Value shown = self->hydrate();
    ASSERT_TRUE(self->merge(*other));
    for (const auto& p : self->diff_incremental()) {
      const auto err = show(shown, p, TextEncoding::Utf8CodeUnit);
      ASSERT_FALSE(err) << err->message() << " applying " << patches::debug(p);
    }
    EXPECT_TRUE(shown == self->hydrate()) << shown.debug();
  }
  EXPECT_EQ(*a.text(text), *b.text(text));
  std::string spans;
  const auto runs = a.spans(text);
  for (const auto& span : *runs) spans += std::get<iter::TextRun>(span).text;
  EXPECT_EQ(spans, *a.text(text));
  // Computed afresh between heads: the element held one value and now shows the other.
  AutoCommit copy = a.fork();
  hydrate::Value shown = copy.hydrate(before);
  for (const auto& p : copy.diff(before, copy.get_heads())) {
    const auto err = show(shown, p, TextEncoding::Utf8CodeUnit);
    ASSERT_FALSE(err) << err->message() << " applying " << patches::debug(p);
  }
  EXPECT_TRUE(shown == copy.hydrate()) << shown.debug();
}

// A value put at earlier heads over an element that has since been overwritten or deleted: the
// element then holds two values (or the put brings it back), and a diff computed afresh must
// show the one value the element shows.
TEST(TextElementWrites, ADiffShowsTheValueAnElementShowsNotEveryValueItHolds) {
  struct Row {
    const char* name;
    Write later;
  };
  const std::vector<Row> rows{
      {"overwritten by a string", [](AutoCommit& d, const ExId& t, std::size_t i) { ASSERT_TRUE(d.put(t, Prop(i), ScalarValue::str("X"))); }},
      {"overwritten by a number", [](AutoCommit& d, const ExId& t, std::size_t i) { ASSERT_TRUE(d.put(t, Prop(i), ScalarValue::int_(3))); }},
      {"deleted", [](AutoCommit& d, const ExId& t, std::size_t i) { ASSERT_TRUE(d.delete_(t, Prop(i))); }},
  };
  for (const Row& row : rows) {
    for (const ScalarValue& mine : {ScalarValue::str("Y"), ScalarValue::int_(5)}) {
      SCOPED_TRACE(std::string(row.name) + ", then " + mine.to_string() + " put at the earlier heads");
      AutoCommit doc = AutoCommit().with_actor(test::actor_n(1));
      const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
      ASSERT_TRUE(doc.splice_text(text, 0, 0, "abc"));
      doc.commit();
      const auto earlier = doc.get_heads();
      row.later(doc, text, 1);
      doc.commit();
      const auto before = doc.get_heads();
      ASSERT_TRUE(doc.isolate(earlier));
      ASSERT_TRUE(doc.put(text, Prop(std::size_t{1}), mine));
      doc.commit();
      doc.integrate();
      AutoCommit copy = doc.fork();  // no cached diff
      hydrate::Value shown = copy.hydrate(before);
      const auto ps = copy.diff(before, copy.get_heads());
      for (const auto& p : ps) {
        const auto err = show(shown, p, TextEncoding::UnicodeCodePoint);
        ASSERT_FALSE(err) << err->message() << " applying " << patches::debug(p);
      }
      EXPECT_TRUE(shown == copy.hydrate()) << shown_patches(ps) << shown.debug();
    }
  }
}

// A change marks the text and puts a value over an element inside the mark, concurrently with a
// put there the reader holds: whichever value shows, the marks the patches give each character
// are the document's.
TEST(TextElementWrites, AMarkArrivingWithAPutOverAnElementCoversIt) {
  for (const std::uint8_t marker : {std::uint8_t{2}, std::uint8_t{5}}) {
    for (const bool marker_puts : {false, true}) {
      SCOPED_TRACE(testing::Message() << "marker " << int{marker} << (marker_puts ? " puts" : ""));
      AutoCommit base = AutoCommit().with_actor(test::actor_n(1));
      const ExId text = *base.put_object(kRoot, "t", ObjType::Text);
      ASSERT_TRUE(base.splice_text(text, 0, 0, "abc"));
      base.commit();
      AutoCommit other = base.fork().with_actor(test::actor_n(3));
      ASSERT_TRUE(other.put(text, Prop(std::size_t{1}), ScalarValue::str("x")));
      other.commit();
      AutoCommit marking = base.fork().with_actor(test::actor_n(marker));
      if (marker_puts) {
        ASSERT_TRUE(marking.put(text, Prop(std::size_t{1}), ScalarValue::str("y")));
      }
      ASSERT_TRUE(marking.mark(text, marks::Mark{0, 3, "bold", ScalarValue::boolean(true)}, transaction::ExpandMark::None));
      marking.commit();
      AutoCommit reader = base.fork().with_actor(test::actor_n(7));
      ASSERT_TRUE(reader.merge(other));
      reader.update_diff_cursor();
      test::Shown shown{reader.hydrate(), test::marks_of(reader, text)};
      ASSERT_TRUE(reader.merge(marking));
      const auto ps = reader.diff_incremental();
      shown.apply(ps);
      EXPECT_TRUE(shown.value == reader.hydrate()) << shown_patches(ps);
      EXPECT_EQ(shown.marks, test::marks_of(reader, text)) << shown_patches(ps);
    }
  }
}

// The value an element shows goes, and one below it, written concurrently, shows again. Every
// intake's patches turn the text the reader showed into the text it holds, whatever the widths
// of the two values, with a value for the element arriving in the same batch (below both,
// between them or above both) or none, and with a splice behind the element in the removing
// change or none.
TEST(TextElementWrites, RemovingTheShownValueBringsBackTheOneBelowOnEveryIntake) {
  const std::vector<ScalarValue> values{ScalarValue::str("x"), ScalarValue::str("\xC3\xA9"),
                                        ScalarValue::str("\xE6\x97\xA5"), ScalarValue::str(kGrin),
                                        ScalarValue::int_(7)};
  // Actors in id order: the batch's writers sit below, between and above the two values.
  const std::uint8_t kBelow = 2, kShown = 4, kReader = 6;
  const std::vector<std::optional<std::uint8_t>> batch_writers{std::nullopt, 1, 3, 5};
  for (const auto enc : {TextEncoding::Utf8CodeUnit, TextEncoding::Utf16CodeUnit, TextEncoding::UnicodeCodePoint,
                         TextEncoding::GraphemeCluster}) {
    for (const ScalarValue& below : values) {
      for (const ScalarValue& shown : values) {
        for (const auto batch_writer : batch_writers) {
          for (const bool splice_behind : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << below.to_string() << " below " << shown.to_string() << ", batch writer "
                         << (batch_writer ? std::to_string(*batch_writer) : "none") << (splice_behind ? ", splice behind" : "")
                         << ", encoding " << static_cast<int>(enc));
            AutoCommit base = AutoCommit::new_with_encoding(enc).with_actor(test::actor_n(kBelow));
            const ExId text = *base.put_object(kRoot, "t", ObjType::Text);
            ASSERT_TRUE(base.splice_text(text, 0, 0, "abc"));
            base.commit();
            // Each writer puts its value over "b", not seeing the others'.
            auto put = [&](AutoCommit& w, const ScalarValue& v) {
              EXPECT_TRUE(w.put(text, Prop(std::size_t{1}), v));
              w.commit();
              return *w.get_last_local_change();
            };
            AutoCommit lower = base.fork().with_actor(test::actor_n(kBelow));
            AutoCommit remover = base.fork().with_actor(test::actor_n(kShown));
            const Batch held{*base.get_last_local_change(), put(lower, below), put(remover, shown)};
            // The remover never saw the value below its own.
            ASSERT_TRUE(remover.delete_(text, Prop(std::size_t{1})));
            if (splice_behind) {
              ASSERT_TRUE(remover.splice_text(text, remover.length(text), 0, "!"));
            }
            remover.commit();
            Batch batch{*remover.get_last_local_change()};
            if (batch_writer) {
              AutoCommit w = base.fork().with_actor(test::actor_n(*batch_writer));
              batch.insert(batch.begin(), put(w, ScalarValue::str("\xC3\xBC")));
            }
            for (const Route& route : routes()) {
              SCOPED_TRACE(route.name);
              Intake intake(enc, held, batch, kReader);
              ASSERT_TRUE(intake.ready);
              Plait& reader = intake.reader;
              Plait& source = intake.source;
              hydrate::Value shown_text = reader.hydrate();
              const auto heads_before = reader.get_heads();
              const Patches ps = route.take(reader, source, batch);
              ASSERT_EQ(reader.get_heads(), source.get_heads());
              for (const auto& p : ps) {
                const auto err = show(shown_text, p, enc);
                EXPECT_FALSE(err) << err->message() << " applying " << patches::debug(p);
                if (err) break;
              }
              EXPECT_TRUE(shown_text == reader.hydrate()) << shown_patches(ps) << shown_text.debug();
              hydrate::Value diffed = reader.hydrate(heads_before);
              for (const auto& p : reader.diff(heads_before, reader.get_heads())) {
                const auto err = show(diffed, p, enc);
                EXPECT_FALSE(err) << err->message() << " applying " << patches::debug(p);
                if (err) break;
              }
              EXPECT_TRUE(diffed == reader.hydrate()) << diffed.debug();
            }
          }
        }
      }
    }
  }
}


// Types each piece as a splice of its own, so each is an element of its own: a jamo vowel and a
// combining acute read together make one cluster, yet as two elements they count two units.
void type_elements(AutoCommit& d, const ExId& text, const std::vector<std::string>& pieces) {
  for (const auto& piece : pieces) ASSERT_TRUE(d.splice_text(text, d.length(text), 0, piece));
}

const std::string kJamo = "\xE1\x85\xA1";   // U+1161
const std::string kAcute = "\xCC\x81";      // U+0301, combining

// The reader's document as an AutoCommit, for reading its marks.
AutoCommit view_of(const Plait& reader) {
  LoadOptions options;
  options.text_encoding = reader.text_encoding();
  auto doc = AutoCommit::load_with_options(reader.save(), options);
  EXPECT_TRUE(doc);
  return std::move(*doc);
}

// Takes the batch into a reader holding held by every route, and checks that the patches, and
// those of a diff computed afresh, turn what the reader showed (values, and the marks of each
// unit of its one text) into what it holds.
void check_every_route(TextEncoding enc, const Batch& held, const Batch& batch, const ExId& text, bool text_shown) {
  for (const Route& route : routes()) {
    SCOPED_TRACE(route.name);
    Intake intake(enc, held, batch, 6);
    ASSERT_TRUE(intake.ready);
    Plait& reader = intake.reader;
    Plait& source = intake.source;
    AutoCommit before_view = view_of(reader);
    const test::Shown before{reader.hydrate(), text_shown ? test::marks_of(before_view, text) : test::CharMarks{}, enc};
    const auto heads_before = reader.get_heads();
    const Patches ps = route.take(reader, source, batch);
    ASSERT_EQ(reader.get_heads(), source.get_heads());
    AutoCommit after_view = view_of(reader);
    const hydrate::Value held_now = test::without_conflicts(reader.hydrate());
    const test::CharMarks marks_now = test::marks_of(after_view, text);
    test::Shown shown = before;
    shown.apply(ps);
    EXPECT_TRUE(shown.value == held_now) << shown_patches(ps) << shown.value.debug();
    EXPECT_EQ(shown.marks, marks_now) << shown_patches(ps);
    const Patches between = reader.diff(heads_before, reader.get_heads());
    test::Shown diffed = before;
    diffed.apply(between);
    EXPECT_TRUE(diffed.value == held_now) << "afresh\n" << shown_patches(between) << diffed.value.debug();
    EXPECT_EQ(diffed.marks, marks_now) << "afresh\n" << shown_patches(between);
  }
}

// A put brings back a character the reader holds deleted (a peer deleted it, another put over
// it at once): it arrives with every mark in force there, as the characters around it would.
TEST(TextElementWrites, ACharacterAPutBringsBackArrivesWithTheMarksInForce) {
  const std::vector<std::string> pieces{"a", "b", kJamo, kAcute, "c"};
  // A combining grave put over an element counts as that element alone, whatever it follows.
  const std::vector<ScalarValue> values{ScalarValue::str("x"), ScalarValue::str("\xCC\x80"), ScalarValue::str(kGrin),
                                        ScalarValue::int_(7)};
  for (const auto enc : {TextEncoding::Utf8CodeUnit, TextEncoding::Utf16CodeUnit, TextEncoding::UnicodeCodePoint,
                         TextEncoding::GraphemeCluster}) {
    // The "b", and the accent that clusters with the vowel before it.
    for (const std::size_t element : {std::size_t{1}, std::size_t{3}}) {
      for (const ScalarValue& value : values) {
        SCOPED_TRACE(testing::Message() << value.to_string() << " put over element " << element << ", encoding "
                                        << static_cast<int>(enc));
        AutoCommit base = AutoCommit::new_with_encoding(enc).with_actor(test::actor_n(1));
        const ExId text = *base.put_object(kRoot, "t", ObjType::Text);
        type_elements(base, text, pieces);
        std::string prefix;
        for (std::size_t i = 0; i < element; ++i) prefix += pieces[i];
        const std::size_t at = width(enc, prefix), len = base.length(text);
        ASSERT_TRUE(base.mark(text, marks::Mark{0, len, "bold", ScalarValue::boolean(true)}, transaction::ExpandMark::None));
        ASSERT_TRUE(base.mark(text, marks::Mark{at, len, "em", ScalarValue::boolean(true)}, transaction::ExpandMark::Both));
        base.commit();
        AutoCommit deleter = base.fork().with_actor(test::actor_n(2));
        ASSERT_TRUE(deleter.delete_(text, Prop(at)));
        deleter.commit();
        AutoCommit putter = base.fork().with_actor(test::actor_n(3));
        ASSERT_TRUE(putter.put(text, Prop(at), value));
        putter.commit();
        ASSERT_TRUE(putter.get_last_local_change());
        check_every_route(enc, {*base.get_last_local_change(), *deleter.get_last_local_change()},
                          {*putter.get_last_local_change()}, text, true);
      }
    }
  }
}

// A text at a map key or list element, under a higher writer's value that the writer, never
// having seen the text, deletes: the text shows again as the document holds it, marked, each
// element counting its own clusters.
TEST(TextElementWrites, ATextThatShowsAgainArrivesMarkedAndClusteredAsItsElements) {
  struct Place {
    const char* name;
    // Makes the text where it goes; returns the text.
    std::function<ExId(AutoCommit&, const ExId& list)> make;
    std::function<void(AutoCommit&, const ExId& list, const ScalarValue&)> put;
    std::function<void(AutoCommit&, const ExId& list)> remove;
  };
  const std::vector<Place> places{
      {"at a map key", [](AutoCommit& d, const ExId&) { return *d.put_object(kRoot, "t", ObjType::Text); },
       [](AutoCommit& d, const ExId&, const ScalarValue& v) { ASSERT_TRUE(d.put(kRoot, "t", v)); },
       [](AutoCommit& d, const ExId&) { ASSERT_TRUE(d.delete_(kRoot, "t")); }},
      {"in a map at a map key",
       [](AutoCommit& d, const ExId&) {
         const ExId m = *d.put_object(kRoot, "t", ObjType::Map);
         return *d.put_object(m, "body", ObjType::Text);
       },
       [](AutoCommit& d, const ExId&, const ScalarValue& v) { ASSERT_TRUE(d.put(kRoot, "t", v)); },
       [](AutoCommit& d, const ExId&) { ASSERT_TRUE(d.delete_(kRoot, "t")); }},
      {"at a list element", [](AutoCommit& d, const ExId& l) { return *d.put_object(l, std::size_t{0}, ObjType::Text); },
       [](AutoCommit& d, const ExId& l, const ScalarValue& v) { ASSERT_TRUE(d.put(l, Prop(std::size_t{0}), v)); },
       [](AutoCommit& d, const ExId& l) { ASSERT_TRUE(d.delete_(l, Prop(std::size_t{0}))); }},
  };
  for (const auto enc : {TextEncoding::Utf8CodeUnit, TextEncoding::Utf16CodeUnit, TextEncoding::UnicodeCodePoint,
                         TextEncoding::GraphemeCluster}) {
    for (const Place& place : places) {
      SCOPED_TRACE(testing::Message() << place.name << ", encoding " << static_cast<int>(enc));
      AutoCommit base = AutoCommit::new_with_encoding(enc).with_actor(test::actor_n(1));
      const ExId list = *base.put_object(kRoot, "l", ObjType::List);
      ASSERT_TRUE(base.insert(list, 0, ScalarValue::int_(0)));
      base.commit();
      AutoCommit lower = base.fork().with_actor(test::actor_n(2));
      const ExId text = place.make(lower, list);
      type_elements(lower, text, {kJamo, kAcute, "z", "b"});
      const std::size_t len = lower.length(text);
      if (enc == TextEncoding::GraphemeCluster) {
        ASSERT_EQ(len, 4u);  // the vowel and the accent count one unit each
      }
      ASSERT_TRUE(lower.mark(text, marks::Mark{0, len, "bold", ScalarValue::boolean(true)}, transaction::ExpandMark::None));
      ASSERT_TRUE(lower.mark(text, marks::Mark{len - 1, len, "em", ScalarValue::boolean(true)}, transaction::ExpandMark::After));
      lower.commit();
      AutoCommit higher = base.fork().with_actor(test::actor_n(3));
      place.put(higher, list, ScalarValue::str("v"));
      higher.commit();
      const change::Change over = *higher.get_last_local_change();
      place.remove(higher, list);
      higher.commit();
      check_every_route(enc, {*base.get_last_local_change(), *lower.get_last_local_change(), over},
                        {*higher.get_last_local_change()}, text, false);
    }
  }
}


// A map embedded in a text that shows again is new to the reader too: the text and the map
// reach every route's patches, and a diff's, as they reach a reader taking the whole document.
TEST(TextElementWrites, ATextThatShowsAgainShowsItsEmbeddedMapWhole) {
  for (const auto enc : {TextEncoding::Utf8CodeUnit, TextEncoding::Utf16CodeUnit, TextEncoding::UnicodeCodePoint,
                         TextEncoding::GraphemeCluster}) {
    SCOPED_TRACE(testing::Message() << "encoding " << static_cast<int>(enc));
    AutoCommit lower = AutoCommit::new_with_encoding(enc).with_actor(test::actor_n(2));
    const ExId text = *lower.put_object(kRoot, "t", ObjType::Text);
    type_elements(lower, text, {kJamo, kAcute, "z"});
    const ExId block = *lower.insert_object(text, lower.length(text), ObjType::Map);
    ASSERT_TRUE(lower.put(block, "k", ScalarValue::str("v")));
    type_elements(lower, text, {"y"});
    ASSERT_TRUE(lower.mark(text, marks::Mark{0, lower.length(text), "bold", ScalarValue::boolean(true)},
                           transaction::ExpandMark::None));
    lower.commit();
    AutoCommit higher = AutoCommit::new_with_encoding(enc).with_actor(test::actor_n(3));
    ASSERT_TRUE(higher.put(kRoot, "t", ScalarValue::str("v")));
    higher.commit();
    const change::Change over = *higher.get_last_local_change();
    ASSERT_TRUE(higher.delete_(kRoot, "t"));
    higher.commit();
    const Batch held{*lower.get_last_local_change(), over}, batch{*higher.get_last_local_change()};
    // The patches of the text and of the map.
    auto of_text = [&](const Patches& ps) {
      std::vector<std::string> out;
      for (const auto& p : ps)
        if (p.obj == text || p.obj == block) out.push_back(patches::debug(p));
      return out;
    };
    for (const Route& route : routes()) {
      SCOPED_TRACE(route.name);
      Intake intake(enc, held, batch, 6);
      ASSERT_TRUE(intake.ready);
      Plait& reader = intake.reader;
      Plait& source = intake.source;
      const auto heads_before = reader.get_heads();
      const Patches ps = route.take(reader, source, batch);
      const auto whole = of_text(reader.diff({}, reader.get_heads()));
      ASSERT_FALSE(whole.empty());
      EXPECT_EQ(of_text(ps), whole);
      EXPECT_EQ(of_text(reader.diff(heads_before, reader.get_heads())), whole) << "afresh";
    }
  }
}

}  // namespace
}  // namespace plait
