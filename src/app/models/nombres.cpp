#include "app/models/nombres.hpp"
