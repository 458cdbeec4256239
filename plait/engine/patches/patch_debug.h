#pragma once
// Debug forms of patches and of the values they carry, in the engine's usual shape
// ("PutMap { key: \"a\", value: .., conflict: false }"). A patch action displays as its debug
// form. The same shape serves the patch log and its events.

#include <string>

#include "plait/engine/patches/patch.h"
#include "plait/engine/patches/patch_log.h"
#include "plait/engine/patches/patch_log_event.h"

namespace plait::patches {

std::string debug(const Value& v);
std::string debug(const Prop& p);
std::string debug(const PatchAction& a);
std::string debug(const Patch& p);
// "PutMap { key: \"k\", value: Scalar(Int(1)), id: OpId(3, 1), conflict: false }".
std::string debug(const PatchLogEvent& e);
// "PatchLog { events: [..], expose: {..}, active: true, path_map: {..}, path_hint: 0,
// heads: None, actors: [..] }".
std::string debug(const PatchLog& log);

}  // namespace plait::patches
