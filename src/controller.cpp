#include "controller.hpp"
