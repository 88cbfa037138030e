// Least form of the IP-location table and the block list; see IpLocationStub.h.
#include "net/IpLocationStub.h"

void LoadIpDatabase() {}
void FreeIpDatabase() {}
uint32_t LoadBlackList() { return 1; }
uint32_t SaveBlackList() { return 0; }
