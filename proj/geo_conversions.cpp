#include "proj/geo_conversions.hpp"
