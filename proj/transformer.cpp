#include "proj/transformer.hpp"
