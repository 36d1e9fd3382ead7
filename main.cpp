// Start-up: open the database, mint the simulator's token, start the simulator, build the route
// table and serve HTTP on port 8080 until the process ends.
#include "internal/router/application.h"

int main() {
  velmora::router::Application application;
  return application.Run();
}
