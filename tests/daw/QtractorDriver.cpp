#include "DawRun.h"

namespace kov::test::daw
{
DawRun runQtractor (Format)
{
    DawRun run;
    run.failure = "not built yet";
    return run;
}
} // namespace kov::test::daw
