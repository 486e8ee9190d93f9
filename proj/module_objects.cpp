#include "proj/module_objects.hpp"
