// The chain of clients built into the library, in recognition order.

#include "XadClients.h"

const xadClient* const RealFirstClient = &SIT_Client;
