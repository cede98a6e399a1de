// The chain of clients built into the library, in recognition order.

#include "XadEngine.h"

const xadClient* const RealFirstClient = nullptr;
