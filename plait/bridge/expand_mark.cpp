/*
 * Turns a mark's expansion setting into the engine's case of the same name; a value outside the
 * four cases becomes None.
 */
#include "plait/bridge/expand_mark.h"

namespace inkslate::plait::bridge {

::plait::transaction::ExpandMark to_engine(ExpandMark e) {
  using E = ::plait::transaction::ExpandMark;
  switch (e) {
    case ExpandMark::before:
      return E::Before;
    case ExpandMark::after:
      return E::After;
    case ExpandMark::both:
      return E::Both;
    case ExpandMark::none:
      return E::None;
  }
  return E::None;
}

}  // namespace inkslate::plait::bridge
