#include "application/AppServices.h"

namespace ferrow {

// The program's wiring: each subsystem puts its implementation of the shell's interfaces in
// place of the stand-in here, and fills the window makers it provides.
AppServices AppServices::standard()
{
    AppServices services = withStandIns();
    return services;
}

} // namespace ferrow
