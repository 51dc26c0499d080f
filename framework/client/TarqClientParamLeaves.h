#pragma once

#include "framework/values/UtilValues.h"

// Writes every leaf of params (nodes without children, in node-id order) into values at
// "/param" followed by the leaf's full path, with the leaf's value: a leaf "/realTime" goes as
// "/param/realTime", "/a/b" as "/param/a/b". A params handle without body writes nothing. One
// pass over the leaves.
void PutParamLeaves(UtilValues& values, const UtilValues& params);
