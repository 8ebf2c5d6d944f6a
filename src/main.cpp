#include "app/startup.hpp"

// Arguments are ignored: the program reads nothing from its command line.
int main() {
    orvante::run_application();
    return 0;
}
