#include "proj/crs.hpp"
