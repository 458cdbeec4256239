#include "plait/engine/iter/diff_skipper.h"

#include <gtest/gtest.h>

#include "plait/engine/op_set2/op_iter.h"
#include "tests/engine/random_views_doc.h"

namespace plait {
namespace {

using iter::DiffSkipper;
using iter::PastSkipper;
using iter::SkipStep;
using iter::ViewClocks;
using iter::VisTag;
using op_set2::BoolColumn;
using op_set2::OpIter;
using op_set2::RowRange;
using S = plait::ScalarValue;

struct RunCase {
  std::vector<bool> before, after;
  std::vector<SkipStep> steps;  // up to and including the step that passes the last row
};

TEST(PastSkipper, MergesTwoRunStreams) {
  const std::vector<RunCase> cases = {
      // rows 0 both, 1 after only, 2 before only, 3-4 neither, 5 both
      {{1, 0, 1, 0, 0, 1},
       {1, 1, 0, 0, 0, 1},
       {{VisTag::Both, 0}, {VisTag::After, 0}, {VisTag::Before, 0}, {VisTag::Both, 2}}},
      // a stream with nothing shown: its skip is the rows left, met by the other at the end
      {{0, 0, 0}, {0, 1, 0}, {{VisTag::After, 1}, {VisTag::Both, 1}, {VisTag::Both, 0}}},
      {{0, 1}, {0, 0}, {{VisTag::Before, 1}, {VisTag::Both, 0}}},
      {{}, {}, {{VisTag::Both, 0}, {VisTag::Both, 0}}},
  };
  for (const auto& c : cases) {
    const auto before = BoolColumn::from_values(c.before);
    const auto after = BoolColumn::from_values(c.after);
    PastSkipper s(before.iter(), after.iter());
    std::vector<SkipStep> got;
    for (std::size_t i = 0; i < c.steps.size(); ++i) got.push_back(s.next());
    EXPECT_EQ(got, c.steps) << "case of " << c.before.size() << " rows";
  }

  // Shifting measures from the new start; a range without rows gives nothing.
  const auto before = BoolColumn::from_values(std::vector<bool>{1, 0, 1, 0, 0, 1});
  const auto after = BoolColumn::from_values(std::vector<bool>{1, 1, 0, 0, 0, 1});
  PastSkipper s(before.iter(), after.iter());
  EXPECT_EQ(s.shift_next(1, 6), (SkipStep{VisTag::After, 0}));
  EXPECT_EQ(s.next(), (SkipStep{VisTag::Before, 0}));
  EXPECT_EQ(s.next(), (SkipStep{VisTag::Both, 2}));
  EXPECT_EQ(s.shift_next(6, 6), std::nullopt);
  PastSkipper later(before.iter(), after.iter());
  EXPECT_EQ(later.shift_next(3, 6), (SkipStep{VisTag::Both, 2}));

  PastSkipper empty;
  EXPECT_EQ(empty.next(), (SkipStep{VisTag::Both, 0}));
  EXPECT_EQ(empty.shift_next(0, 3), std::nullopt);
  EXPECT_EQ(DiffSkipper().next(), (SkipStep{VisTag::Both, 0}));
}

using Tagged = std::vector<std::pair<std::uint64_t, VisTag>>;

// Every row of the range decoded and judged on its own.
Tagged judged(const op_set2::OpSet& os, RowRange r, const ViewClocks& views) {
  Tagged out;
  OpIter it(os.cols(), r.start, r.end);
  while (auto op = it.next())
    if (auto tag = views.tag(*op)) out.emplace_back(op->pos, *tag);
  return out;
}

// The rows the skipper shows, stepping an op iterator by its skips.
Tagged skipped(DiffSkipper& s, OpIter& it, std::optional<op_set2::Op> first, VisTag tag) {
  Tagged out;
  while (first) {
    out.emplace_back(first->pos, tag);
    const SkipStep step = s.next();
    first = it.nth(step.skip);
    tag = step.tag;
  }
  return out;
}

TEST(DiffSkipper, AgreesWithJudgingEveryRowAtRandomViews) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    test::RandomViewsDoc doc(seed);
    const auto& os = doc.d.os;
    const auto objects = doc.objects();
    ASSERT_GE(objects.size(), 3u);
    for (int trial = 0; trial < 25; ++trial) {
      const ViewClocks views = doc.random_views();
      // One skipper per object, and one carried from object to object by shift_next.
      DiffSkipper shifted(os.cols(), views, objects[0].start, objects[0].start);
      OpIter shifted_ops(os.cols(), objects[0].start, objects[0].start);
      for (const RowRange& r : objects) {
        const Tagged want = judged(os, r, views);
        DiffSkipper fresh(os.cols(), views, r.start, r.end);
        OpIter it(os.cols(), r.start, r.end);
        const SkipStep first = fresh.next();
        EXPECT_EQ(skipped(fresh, it, it.nth(first.skip), first.tag), want)
            << "seed " << seed << " trial " << trial << " rows " << r.start;
        Tagged via_shift;
        if (auto step = shifted.shift_next(r.start, r.end))
          via_shift = skipped(shifted, shifted_ops, shifted_ops.shift_next(r.start + step->skip, r.end),
                              step->tag);
        EXPECT_EQ(via_shift, want) << "seed " << seed << " trial " << trial << " rows " << r.start;
      }
    }
  }
}

}  // namespace
}  // namespace plait
