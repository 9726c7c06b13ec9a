#pragma once
// Pictures made smaller for previews: each output pixel the mean of the
// source pixels its box covers, so that fine detail averages out instead of
// aliasing, as a thumbnail should look.
#include <cstdint>

#include "machine/core/picture.h"

namespace api {

// `picture` shrunk so that its longer side is at most `maxSide` (at least 1),
// keeping its shape (each side at least one pixel). A picture that already
// fits comes back unchanged.
machine::Picture ShrinkToFit(const machine::Picture& picture, int maxSide);

}  // namespace api
