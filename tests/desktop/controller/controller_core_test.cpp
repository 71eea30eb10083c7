#include "desktop/controller/controller.h"

#include <gtest/gtest.h>

TEST(ControllerCore, Placeholder) {}
