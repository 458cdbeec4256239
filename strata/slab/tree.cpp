// The span tree is a template over its element and weight; see tree.h.
#include "strata/slab/tree.h"
