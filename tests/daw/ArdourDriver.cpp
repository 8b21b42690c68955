#include "DawRun.h"

namespace kov::test::daw
{
DawRun runArdour (Format)
{
    DawRun run;
    run.failure = "not built yet";
    return run;
}
} // namespace kov::test::daw
