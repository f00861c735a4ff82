#include "app/models/borrado_seguro.hpp"
