#include "app/controllers/folder_ctrl.hpp"
