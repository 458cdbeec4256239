#pragma once
// Debug forms of patches and of the values they carry, in the engine's usual shape
// ("PutMap { key: \"a\", value: .., conflict: false }"). A patch action displays as its debug form.

#include <string>

#include "plait/engine/patches/patch.h"

namespace plait::patches {

std::string debug(const Value& v);
std::string debug(const Prop& p);
std::string debug(const PatchAction& a);
std::string debug(const Patch& p);

}  // namespace plait::patches
