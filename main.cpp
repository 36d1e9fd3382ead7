#include "internal/platform/log.h"

int main() {
  velmora::platform::Log("starting");
  return 0;
}
