#pragma once

/// Lazy image expressions: leaves (`Array`, `Scalar`, `Coordinates`), operator nodes and their
/// builders. Assignment and sums are declared here and compiled where ArrayAssign.h and
/// ReductionImpl.h are included, once per expression type the module evaluates.
#include "anatomy/imagemath/Builders.h"
