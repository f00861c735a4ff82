#include "app/controllers/file_ctrl.hpp"
