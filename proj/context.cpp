#include "proj/context.hpp"
