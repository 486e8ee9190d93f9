// Compiled on purpose without the pelk_axes target's definitions: the fixed
// types must refuse such a unit instead of changing their layout in it.
#include "axes/fixed.hpp"
