#pragma once
// The small identifiers across the bridge, case by meaning: actor ids, props, object kinds and
// text encodings.

#include "plait/actor_id.h"
#include "plait/engine/actor_id.h"
#include "plait/engine/obj_type.h"
#include "plait/engine/prop.h"
#include "plait/engine/text_encoding.h"
#include "plait/obj_type.h"
#include "plait/prop.h"
#include "plait/text_encoding.h"

namespace inkslate::plait::bridge {

// The engine's actor bytes as they are, without the interface's length limit.
ActorId from_engine(const ::plait::ActorId& a);
::plait::ActorId to_engine(const ActorId& a);

::plait::Prop to_engine(const Prop& p);
Prop from_engine(const ::plait::Prop& p);

// A table shows as Map; Map always makes a map.
ObjType from_engine(::plait::ObjType t);
::plait::ObjType to_engine(ObjType t);

TextEncoding from_engine(::plait::TextEncoding e);
::plait::TextEncoding to_engine(TextEncoding e);

}  // namespace inkslate::plait::bridge
