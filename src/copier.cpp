#include "copier.hpp"
