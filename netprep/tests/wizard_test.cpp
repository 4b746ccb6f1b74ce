#include "pui_test.h"
#include "wizard.h"
TEST(Placeholder, Builds) {}
