// The engine's handle owners are the program's own.
#pragma once
#include "foundation/Handle.h"
