#pragma once
// The engine's shared base types in one include: ids, clocks, scalars and values, text
// encodings and text values, and the op set's column value kinds.

#include "plait/engine/actor_id.h"
#include "plait/engine/change_hash.h"
#include "plait/engine/clock.h"
#include "plait/engine/ex_id.h"
#include "plait/engine/obj_type.h"
#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/action.h"
#include "plait/engine/op_set2/key_ref.h"
#include "plait/engine/op_set2/scalar_value.h"
#include "plait/engine/prop.h"
#include "plait/engine/scalar_value.h"
#include "plait/engine/text_encoding.h"
#include "plait/engine/text_value.h"
#include "plait/engine/value.h"
