#pragma once
// Every column cursor kind and its ColumnCursor operations.

#include "strata/boolean.h"
#include "strata/delta.h"
#include "strata/raw.h"
#include "strata/rle.h"
